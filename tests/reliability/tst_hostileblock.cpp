// Another process writes hostile values into the shared block while commands
// arrive on every way in and the user interface refreshes: counts of 0, negative,
// 161, 1024, 5000 and INT_MAX, text fields without a terminator, route entries of
// any 16-bit value, the splice request flipping. The unit must neither crash nor
// read or write outside the block; once sane values are back it answers correctly.
#include "reliabilitytest.h"

#include <QtTest>
#include <atomic>
#include <climits>
#include <thread>

namespace {

const int32_t kCounts[] = {0, -1, -160, 161, 1024, 5000, INT_MAX, INT_MIN, 2, 40};

// Writes hostile values into the block until stop is set. Returns the writes made.
long Vandal(MxConfig* c, std::atomic<bool>& stop)
{
    MxBytes rnd(4242);
    long writes = 0;
    while (!stop) {
        const uint32_t r = rnd.Next();
        MxShare(c->nPort, kCounts[r % 10]);
        MxShare(c->nScene, kCounts[(r >> 4) % 10]);
        MxShare(c->nBacklight, kCounts[(r >> 8) % 10]);
        MxShare(c->nSleep, kCounts[(r >> 12) % 10]);
        // Text fields filled to the last byte, no terminator anywhere.
        MxSharedWrite(c->acImages, QByteArray(512, char('A' + r % 26)).constData(), 512);
        MxSharedWrite(c->acLanguage, QByteArray(512, '.').constData(), 512);
        MxSharedWrite(c->acEth0Address, QByteArray(6 * 32, '9').constData(), 6 * 32);
        const int k = int(r % 1024);
        MxSharedWrite(c->acCaptionInput[k], QByteArray(32, '\xE9').constData(), 32);
        MxSharedWrite(c->acCaptionOutput[k], QByteArray(32, 'W').constData(), 32);
        MxSharedWrite(c->acCaptionScene[k % 64], QByteArray(32, '%').constData(), 32);
        // Any 16-bit route in any entry of the live map and of the scene maps.
        for (int j = 0; j < 8; ++j) {
            const uint32_t v = rnd.Next();
            MxMapSet(MxMapBytes(c, int(v % 64)), int((v >> 6) % MX_MAP_ENTRIES), uint16_t(v >> 16));
        }
        MxShare(c->nSplicePending, uint8_t(r >> 24));
        ++writes;
        if (writes % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return writes;
}

} // namespace

class TestHostileBlock : public QObject {
    Q_OBJECT
private slots:
    void hostileValues_data();
    void hostileValues();
};

void TestHostileBlock::hostileValues_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::newRow("touch mode") << QStringList{"system/port=16", "system/scene=10"};
    QTest::newRow("front panel") << QStringList{"system/port=16", "system/scene=10", "system/keypad=1"};
}

void TestHostileBlock::hostileValues()
{
    QFETCH(QStringList, setup);
    MxTestUnit unit;
    unit.SetSetup(setup);
    QVERIFY(unit.Start());
    // The touch pages are built one every two seconds: let all of them exist. The front
    // panel has none and says nothing when ready; its second is a time.
    if (setup.contains("system/keypad=1"))
        QTest::qWait(1000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("touch pages built"), 30000);
    QVERIFY(MxAnswersEverywhere(unit).isEmpty());

    std::atomic<bool> stop{false};
    long writes = 0;
    std::thread vandal([&] { writes = Vandal(unit.Block(), stop); });

    // Commands of every kind on every way in, while the block is being vandalised.
    const QList<QByteArray> commands{"1?.", "5x1&2&3.", "all1.", "160?.", "save3.", "3all.", "0x5.", "1x999.", "65535x1.", ">c7?."};
    QElapsedTimer t;
    t.start();
    int sent = 0;
    QList<std::shared_ptr<MxWire>> wires;
    for (MxWire::Kind k : {MxWire::Control0, MxWire::Control1, MxWire::Tcp}) wires << std::make_shared<MxWire>(unit, k);
    for (int port = 4000; port <= 4007; ++port) wires << std::make_shared<MxWire>(unit, MxWire::Udp, port);
    while (t.elapsed() < 4000) {
        for (auto& w : wires) {
            w->Send(commands[sent % commands.size()]);
            ++sent;
        }
        for (auto& w : wires) w->ReadFor(2);
        QVERIFY2(unit.Running(), unit.Output().right(3000).constData());
    }
    stop = true;
    vandal.join();

    // Sane values back (as the settings store would load them): the unit answers.
    MxConfig* c = unit.Block();
    MxShare(c->nPort, int32_t(16));
    MxShare(c->nScene, int32_t(10));
    MxShare(c->nSplicePending, uint8_t(0));
    for (char* f : {c->acImages, c->acLanguage}) MxShare(f[0], '\0');
    QVERIFY2(unit.Running(), unit.Output().right(3000).constData());
    // The flood's replies still due on the control ports are taken off by the check.
    const QByteArray wrong = MxAnswersEverywhere(unit);
    QVERIFY2(wrong.isEmpty(), wrong.constData());
    qInfo("%ld hostile writes, %d commands during them", writes, sent);
    const int code = unit.Stop();
    QVERIFY2(code == 0, unit.Output().right(3000).constData());
}

QTEST_GUILESS_MAIN(TestHostileBlock)
#include "tst_hostileblock.moc"
