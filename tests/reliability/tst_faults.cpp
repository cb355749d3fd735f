// Faults of the board around a running unit: serial ports missing at start or
// pulled and plugged while it runs, no GPIO device, a temperature file missing or
// holding garbage, the web splice folder gone, and stores on a read-only or full
// file system. The unit keeps running, says in one line what failed, answers on
// every way in, and takes the port or the store back when the fault goes away.
#include "reliabilitytest.h"

#include <QtTest>
#include <sched.h>
#include <sys/mount.h>

namespace {

const char* const kDev[] = {"/dev/ttymxc0", "/dev/ttymxc1", "/dev/ttymxc2", "/dev/ttymxc3", "/dev/ttymxc4"};
bool g_ownMounts = false;  // the test has a mount namespace of its own (root only)

QByteArray Frame(const QVector<uint16_t>& map)
{
    QByteArray f("F00C0000");
    for (uint16_t v : map) f += QByteArray::number(v, 16).toUpper().rightJustified(4, '0');
    return f + "\r\n";
}

bool WaitOutput(MxTestUnit& unit, const QByteArray& text, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (unit.Output().contains(text)) return true;
        QTest::qWait(20);  // the unit's output arrives through the event loop
    }
    return unit.Output().contains(text);
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void portMissingAtStart_data();
    void portMissingAtStart();
    void portPulledWhileRunning_data();
    void portPulledWhileRunning();
    void gpioMissing();
    void temperature_data();
    void temperature();
    void spliceFolderMissing();
    void storesCannotBeWritten_data();
    void storesCannotBeWritten();
};

void TestFaults::portMissingAtStart_data()
{
    QTest::addColumn<int>("uart");
    QTest::newRow("matrix") << int(MxSimRoot::Matrix);
    QTest::newRow("control0") << int(MxSimRoot::Control0);
    QTest::newRow("control1") << int(MxSimRoot::Control1);
}

void TestFaults::portMissingAtStart()
{
    QFETCH(int, uart);
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    unit.Board().RemoveUart(MxSimRoot::Uart(uart));
    QVERIFY(unit.Start());
    const QByteArray path = QByteArray::fromStdString(unit.Path(kDev[uart]));
    QVERIFY2(WaitOutput(unit, "can't open file " + path + "\n", 20000), unit.Output().constData());

    // The other ways in work meanwhile.
    for (MxWire::Kind k : {MxWire::Tcp, MxWire::Control0, MxWire::Control1}) {
        if ((k == MxWire::Control0 && uart == MxSimRoot::Control0) || (k == MxWire::Control1 && uart == MxSimRoot::Control1))
            continue;
        MxWire w(unit, k);
        QCOMPARE(MxAsk(w, "2x1.2?.", 6), QByteArray("OK.2x1."));
    }

    // The port turns up: the unit opens it and uses it.
    QVERIFY(unit.Board().ReplaceUart(MxSimRoot::Uart(uart)));
    QVERIFY2(WaitOutput(unit, "opened " + path + " again\n", 20000), unit.Output().constData());
    if (uart == MxSimRoot::Matrix) {
        // The matrix board gets the live routing without waiting for a change.
        const QByteArray f = Frame({1, 0, 0, 0});
        QCOMPARE(MxReadUntil(unit.Matrix(), f + f, 20000), f + f);
    } else {
        MxWire w(unit, uart == MxSimRoot::Control0 ? MxWire::Control0 : MxWire::Control1);
        QCOMPARE(MxAsk(w, "2?.", 4), QByteArray("2x1."));
    }
    QVERIFY(MxAnswersEverywhere(unit).isEmpty());
    QCOMPARE(unit.Stop(), 0);
}

void TestFaults::portPulledWhileRunning_data()
{
    portMissingAtStart_data();
}

void TestFaults::portPulledWhileRunning()
{
    QFETCH(int, uart);
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    QVERIFY(unit.Start());
    QVERIFY(MxAnswersEverywhere(unit).isEmpty());
    const QByteArray path = QByteArray::fromStdString(unit.Path(kDev[uart]));

    // Pulled and plugged: the old line hangs up, the new one is the same path.
    QVERIFY(unit.Board().ReplaceUart(MxSimRoot::Uart(uart)));
    QVERIFY2(WaitOutput(unit, path + " hung up\n", 20000), unit.Output().constData());
    QVERIFY2(WaitOutput(unit, "opened " + path + " again\n", 20000), unit.Output().constData());
    if (uart == MxSimRoot::Matrix) {
        const QByteArray f = Frame({1, 1, 0xFFFF, 0xFFFF});
        QCOMPARE(MxReadUntil(unit.Matrix(), f + f, 20000), f + f);
    }
    QVERIFY2(MxAnswersEverywhere(unit).isEmpty(), MxAnswersEverywhere(unit).constData());
    if (uart == MxSimRoot::Matrix) {
        MxWire tcp(unit, MxWire::Tcp);
        QCOMPARE(MxAsk(tcp, "1x1.", 3), QByteArray("OK."));
        const QByteArray f = Frame({0, 1, 0xFFFF, 0xFFFF});
        QVERIFY(MxReadUntil(unit.Matrix(), f, 20000).contains(f));
    }
    // The hang-up and the reopening were said once each, not once per pass.
    QCOMPARE(unit.Output().count(path + " hung up\n"), 1);
    QCOMPARE(unit.Stop(), 0);
}

void TestFaults::gpioMissing()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=4", "system/beep=1"});
    QFile::remove(QString::fromStdString(unit.Path("/dev/gpiodev")));
    QVERIFY(unit.Start());
    QVERIFY(unit.Output().contains("can't open file " + QByteArray::fromStdString(unit.Path("/dev/gpiodev")) + "\n"));
    const QByteArray f = Frame({0, 0, 0, 0});
    QCOMPARE(MxReadUntil(unit.Matrix(), f + f, 20000), f + f);
    QVERIFY(MxAnswersEverywhere(unit).isEmpty());
    QVERIFY(MxReadUntil(unit.Matrix(), Frame({1, 1, 0xFFFF, 0xFFFF}), 20000).contains(Frame({1, 1, 0xFFFF, 0xFFFF})));
    QVERIFY(!QFile::exists(QString::fromStdString(unit.Path("/dev/gpiodev"))));
    QCOMPARE(unit.Stop(), 0);
}

void TestFaults::temperature_data()
{
    QTest::addColumn<QByteArray>("content");  // "-" = no file
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("missing") << QByteArray("-") << QByteArray("temp=.");
    QTest::newRow("empty") << QByteArray("") << QByteArray("temp=.");
    QTest::newRow("garbage") << QByteArray("hot!\x01\xff") << QByteArray("temp=0.");
    QTest::newRow("negative") << QByteArray("-5500\n") << QByteArray("temp=-5.");
    QTest::newRow("too long") << QByteArray("12345678901234567890123") << QByteArray("temp=1234567890123.");
    QTest::newRow("zeros") << QByteArray(64, '\0') << QByteArray("temp=0.");
}

void TestFaults::temperature()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reply);
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    const std::string path = unit.Path("/sys/devices/virtual/thermal/thermal_zone0/temp");
    QFile::remove(QString::fromStdString(path));
    if (content != "-") QVERIFY(MxSimRoot::WriteFile(path, content.toStdString()));
    QVERIFY(unit.Start());
    MxWire w(unit, MxWire::Control0);
    QCOMPARE(MxAsk(w, "temp.", reply.size(), 3000), reply);
    QVERIFY(MxAnswersEverywhere(unit).isEmpty());
    QCOMPARE(unit.Stop(), 0);
}

void TestFaults::spliceFolderMissing()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    QVERIFY(QDir(QString::fromStdString(unit.Path("/home/www"))).removeRecursively());
    QVERIFY(unit.Start());
    unit.Block()->anSpliceList[0][0] = 0x5A;
    MxWire w(unit, MxWire::Control0);
    QCOMPARE(MxAsk(w, "save3.", 3), QByteArray("OK."));
    unit.Block()->anSpliceList[0][0] = 0;
    QCOMPARE(MxAsk(w, "recall3.", 3, 5000), QByteArray("OK."));
    // The list still goes to the matrix board; the web copy that could not be made
    // is named in one line.
    const QByteArray splice = QByteArray::fromHex("eb9000170031") + QByteArray::fromHex("5a") + QByteArray(15, '\0') + QByteArray(1, '\0');
    QVERIFY(MxReadUntil(unit.Matrix(), splice, 20000).contains(splice));
    QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("can't write file " + QByteArray::fromStdString(unit.Path("/home/www/splice/splice.txt"))), 20000);
    QVERIFY(MxAnswersEverywhere(unit).isEmpty());
    QCOMPARE(unit.Stop(), 0);
}

void TestFaults::storesCannotBeWritten_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("read-only") << true;
    QTest::newRow("full") << false;
}

// /home/app of the board root becomes a small file system of its own (inside this
// test's mount namespace): mounted read-only, or filled to the last byte.
void TestFaults::storesCannotBeWritten()
{
    QFETCH(bool, readOnly);
    if (!g_ownMounts) QSKIP("needs root for a mount namespace of its own");
    MxTestUnit unit;
    const std::string app = unit.Path("/home/app");
    QVERIFY(QDir(QString::fromStdString(app)).removeRecursively());
    QVERIFY(QDir().mkpath(QString::fromStdString(app)));
    QVERIFY2(mount("mxfull", app.c_str(), "tmpfs", 0, "size=256k") == 0, strerror(errno));
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{app};
    QVERIFY(QDir().mkpath(QString::fromStdString(unit.Path("/home/app/config"))));
    QVERIFY(QDir().mkpath(QString::fromStdString(unit.Path("/home/app/data"))));
    unit.SetSetup({"system/port=4", "system/beep=0"});
    MxWriteIni(unit.Path("/home/app/config/caption.ini"), {"caption/input1=Camera"});
    QVERIFY(MxSimRoot::WriteFile(unit.Path("/home/app/data/scene0"), std::string("\x01\x00\x01\x00\x01\x00\x01\x00", 8)));

    const std::string filler = unit.Path("/home/app/filler");
    if (readOnly) {
        QVERIFY(mount(nullptr, app.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    } else {
        QFile f(QString::fromStdString(filler));
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush()) {}
    }
    const auto before = MxStoredFiles(unit.Board().Dir());

    QVERIFY(unit.Start());
    const QByteArray f1 = Frame({1, 1, 1, 1});
    QCOMPARE(MxReadUntil(unit.Matrix(), f1 + f1, 20000), f1 + f1);
    MxWire w(unit, MxWire::Control0);
    QCOMPARE(MxAsk(w, "beepon.", 3), QByteArray("OK."));
    QCOMPARE(MxAsk(w, "save2.", 4), QByteArray("ERR."));  // scene 2 could not be written
    QVERIFY(MxAnswersEverywhere(unit).isEmpty());  // a commit: scene 0 is saved
    // On the full disk scene 0 is written in place; once it holds the live routing no
    // commit is still to come (on the read-only one nothing can change).
    if (!readOnly)
        QTRY_COMPARE_WITH_TIMEOUT(MxFile(unit.Path("/home/app/data/scene0")), QByteArray::fromHex("01000100ffffffff"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("can't write file " + QByteArray::fromStdString(unit.Path("/home/app/config/setup.ini"))), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("can't write file " + QByteArray::fromStdString(unit.Path("/home/app/data/scene2"))), 20000);
    // Nothing stored got worse: every file holds what it held, or (written in place
    // on a full disk) the whole new content. The block has the new state.
    const auto after = MxStoredFiles(unit.Board().Dir());
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key().endsWith("/filler")) continue;
        const QByteArray now = after.value(it.key());
        if (it.key().endsWith("/scene0") && !readOnly && now != it.value()) QCOMPARE(now, QByteArray::fromHex("01000100ffffffff"));
        else QVERIFY2(now == it.value(), qPrintable(it.key()));
    }
    QCOMPARE(MxShared(unit.Block()->nBeep), 1);

    // The fault goes away: the next saves land.
    if (readOnly) QVERIFY(mount(nullptr, app.c_str(), nullptr, MS_REMOUNT, nullptr) == 0);
    else QVERIFY(QFile::remove(QString::fromStdString(filler)));
    QCOMPARE(MxAsk(w, "save2.beepon.", 6), QByteArray("OK.OK."));
    // The store queue writes them on its own time, after the replies.
    QTRY_COMPARE_WITH_TIMEOUT(MxFile(unit.Path("/home/app/data/scene2")), QByteArray::fromHex("01000100ffffffff"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(MxFile(unit.Path("/home/app/config/setup.ini")).contains("beep=1"), 20000);
    QVERIFY(MxFile(unit.Path("/home/app/config/setup.ini")).contains("port=4"));
    QCOMPARE(unit.Stop(), 0);
}

int main(int argc, char** argv)
{
    // A mount namespace of our own, made before any thread exists, so that the
    // small file systems of the store tests are seen by this test and its unit only.
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        g_ownMounts = true;
    QCoreApplication app(argc, argv);
    TestFaults t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_faults.moc"
