// The real mxswitch in a board root: it comes up with the stored state in the block,
// read as another process reads it (by byte offset), sends it to the matrix board,
// and sends every change another process writes into the block. Also the simulator,
// which shows those frames as a routing table.
#include "enginetest.h"
#include "mxtestunit.h"

#include <QtTest>
#include <csignal>

namespace {

// The offsets used in this file count bytes from here, whatever type the block is declared with.
const uint8_t* Base(MxTestUnit& u) { return reinterpret_cast<const uint8_t*>(u.Block()); }

int32_t Int(MxTestUnit& u, int offset)
{
    // Copying four bytes works at any alignment, where reading through a cast pointer would not.
    // The value is in the machine's own byte order.
    int32_t v;
    std::memcpy(&v, Base(u) + offset, 4);
    return v;
}

QByteArray Text(MxTestUnit& u, int offset, int size = 32)
{
    const char* p = reinterpret_cast<const char*>(Base(u) + offset);
    // strnlen stops at the first zero byte or at size, so a field filled to its last byte does not
    // run on into the next one.
    return QByteArray(p, int(strnlen(p, size_t(size))));
}

// Takes a copy with its zero bytes kept, so later writes to the block do not change a result
// already read.
QByteArray Raw(MxTestUnit& u, int offset, int size)
{
    return QByteArray(reinterpret_cast<const char*>(Base(u) + offset), size);
}

// Only memory is written and nothing is called on the unit, so the unit has to notice the change
// by itself.
void Poke(MxTestUnit& u, int offset, const QByteArray& bytes)
{
    std::memcpy(reinterpret_cast<uint8_t*>(u.Block()) + offset, bytes.constData(), size_t(bytes.size()));
}

} // namespace

// Each slot makes its own board root and its own process, so nothing stored by one test reaches
// the next.
class TestUnitState : public QObject {
    Q_OBJECT
private slots:
    void startWithoutFilesGivesTheDefaults();
    void startWithStoredStateAndChangesFromAnotherProcess();
    void serialRecallSendsSpliceThenRouteAfterTheSecond();
    void simulatorShowsTheRouting();
};

void TestUnitState::startWithoutFilesGivesTheDefaults()
{
    MxTestUnit unit;
    QVERIFY(unit.Start());
    QCOMPARE(Int(unit, 0), 2);
    QCOMPARE(Int(unit, 4), 10);
    QCOMPARE(Int(unit, 8), 0);
    QCOMPARE(Int(unit, 12), 0);
    QCOMPARE(Int(unit, 24), 115200);
    QCOMPARE(Text(unit, 32, 512), QByteArray("default"));
    QCOMPARE(Text(unit, 544, 512), QByteArray("en"));
    const QList<QByteArray> net{"192.168.0.80", "255.255.255.0", "192.168.0.1",
                                "192.168.1.80", "255.255.255.0", "192.168.1.1"};
    for (int i = 0; i < 6; ++i) QCOMPARE(Text(unit, 1449 + 32 * i), net[i]);
    QCOMPARE(Text(unit, 1961), QByteArray("1"));
    QCOMPARE(Text(unit, 1961 + 32), QByteArray("2"));
    QCOMPARE(Text(unit, 1961 + 64), QByteArray());
    QCOMPARE(Text(unit, 34729 + 32), QByteArray("2"));
    for (int k = 1; k <= 10; ++k) QCOMPARE(Text(unit, 67497 + 32 * (k - 1)), QByteArray::number(k));
    QCOMPARE(Text(unit, 67497 + 32 * 10), QByteArray());
    QCOMPARE(Raw(unit, 69545, 4), QByteArray(4, '\0'));

    // Every output on input 1 (a missing scene file reads as zeros), sent at once.
    const QByteArray frame("F00C000000000000\r\n");
    QCOMPARE(MxReadUntil(unit.Matrix(), frame + frame, 20000), frame + frame);
    // Stored after the frames went out.
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(unit.Path("/home/app/data/scene0")), QByteArray(4, '\0'), 20000);
    QCOMPARE(FileBytes(unit.Path("/sys/class/backlight/backlight.8/brightness")), QByteArray("1"));
}

void TestUnitState::startWithStoredStateAndChangesFromAnotherProcess()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=8", "system/scene=12", "system/beep=1", "system/backlight=2",
                   "system/sleep=3", "system/baudrate=9600", "system/images=dark", "system/language=de"});
    MxWriteIni(unit.Path("/etc/eth0.conf"), {"IP/ADDRESS=10.0.0.7", "IP/NETMASK=255.0.0.0", "IP/GATEWAY=10.0.0.1"});
    MxWriteIni(unit.Path("/home/app/config/caption.ini"),
               {"caption/input1=Camera", "caption/output8=Wall", "caption/scene12=Night"});
    const QVector<uint16_t> live{7, 6, 5, 4, 3, 2, 1, 0xFFFF};
    PutFile(unit.Path("/home/app/data/scene0"), MapBytes(live));
    PutFile(unit.Path("/home/app/data/scene12"), MapBytes({1, 1, 1, 1, 2, 2, 2, 2}));
    QVERIFY(unit.Start());

    QCOMPARE(Int(unit, 0), 8);
    QCOMPARE(Int(unit, 4), 12);
    QCOMPARE(Int(unit, 12), 1);
    QCOMPARE(Int(unit, 16), 2);
    QCOMPARE(Int(unit, 20), 3);
    QCOMPARE(Int(unit, 24), 9600);
    QCOMPARE(Text(unit, 32, 512), QByteArray("dark"));
    QCOMPARE(Text(unit, 544, 512), QByteArray("de"));
    QCOMPARE(Text(unit, 1449), QByteArray("10.0.0.7"));
    QCOMPARE(Text(unit, 1545), QByteArray("192.168.1.80"));
    QCOMPARE(Text(unit, 1961), QByteArray("Camera"));
    QCOMPARE(Text(unit, 34729 + 32 * 7), QByteArray("Wall"));
    QCOMPARE(Text(unit, 67497 + 32 * 11), QByteArray("Night"));
    QCOMPARE(Raw(unit, 69545, 16), MapBytes(live));
    QCOMPARE(Raw(unit, 69545 + 2048 * 12, 16), MapBytes({1, 1, 1, 1, 2, 2, 2, 2}));
    QCOMPARE(FileBytes(unit.Path("/sys/class/backlight/backlight.8/brightness")), QByteArray("3"));

    const QByteArray first = RouteFrameOf(live).repeated(2);
    QCOMPARE(MxReadUntil(unit.Matrix(), first, 20000), first);

    // Another process routes output 3 to input 5 and switches output 1 off.
    Poke(unit, 69549, QByteArray::fromHex("0400"));
    Poke(unit, 69545, QByteArray::fromHex("ffff"));
    QVector<uint16_t> changed = live;
    changed[2] = 4;
    changed[0] = 0xFFFF;
    const QByteArray second = RouteFrameOf(changed).repeated(2);
    QCOMPARE(MxReadUntil(unit.Matrix(), second, 20000), second);
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(unit.Path("/home/app/data/scene0")), MapBytes(changed), 20000);

    // ... then writes a splice list and asks for it to be sent.
    QByteArray list(32, '\0');
    for (int i = 0; i < 32; ++i) list[i] = char(0xA0 + i);
    Poke(unit, 200618, list);
    Poke(unit, 200617, QByteArray(1, '\1'));
    const QByteArray splice = QByteArray::fromHex("eb9000270031") + list + QByteArray(1, '\0');
    QCOMPARE(MxReadUntil(unit.Matrix(), splice, 20000), splice);
    QCOMPARE(int(Raw(unit, 200617, 1)[0]), 0);

    // The buzzer sounded around each commit and the splice send (the lines go off
    // just after the frames went out).
    QTRY_VERIFY_WITH_TIMEOUT(FileBytes(unit.Path("/dev/gpiodev")).endsWith("4 0\n8 0\n4 1\n4 0\n"), 20000);
    QCOMPARE(FileBytes(unit.Path("/dev/gpiodev")).count("4 1\n8 1\n4 0\n8 0\n"), 2);
    const int code = unit.Stop();
    QVERIFY2(code == 0, unit.Output().constData());
}

void TestUnitState::serialRecallSendsSpliceThenRouteAfterTheSecond()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    PutFile(unit.Path("/home/app/data/scene3"), MapBytes({3, 3, 0xFFFF, 0}));
    const QByteArray list = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
    PutFile(unit.Path("/home/app/data/splice3.ini"), list);
    QVERIFY(unit.Start());
    const QByteArray start = RouteFrameOf({0, 0, 0, 0}).repeated(2);
    QCOMPARE(MxReadUntil(unit.Matrix(), start, 20000), start);

    // The recall holds the communication thread for the second; the same pass then
    // sends the splice frame and right after it the route frame.
    QElapsedTimer t;
    t.start();
    MxWriteAll(unit.Control(0), ">r3.");
    const QByteArray splice = QByteArray::fromHex("eb9000170031") + list + QByteArray(1, '\0');
    const QByteArray expect = splice + RouteFrameOf({3, 3, 0xFFFF, 0}).repeated(2);
    QByteArray got = MxReadBytes(unit.Matrix(), 1, 20000);
    const qint64 firstAt = t.elapsed();
    got += MxReadUntil(unit.Matrix(), expect, 20000);
    QCOMPARE(got, expect);
    QVERIFY2(firstAt >= 990, qPrintable(QString("first byte after %1 ms").arg(firstAt)));
    QCOMPARE(MxReadUntil(unit.Control(0), "OK.", 20000), QByteArray("OK."));

    // Storing it back over the serial line writes the scene file and its list (the
    // store queue writes them on its own time, after the reply).
    MxWriteAll(unit.Control(0), ">s5.");
    QCOMPARE(MxReadUntil(unit.Control(0), "OK.", 20000), QByteArray("OK."));
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(unit.Path("/home/app/data/scene5")), MapBytes({3, 3, 0xFFFF, 0}), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(unit.Path("/home/app/data/splice5.ini")), list, 20000);
}

void TestUnitState::simulatorShowsTheRouting()
{
    const std::string root = MxSimRoot::MakeTempDir("mxsim-");
    QVERIFY(!root.empty());
    MxSimRoot board;
    QVERIFY(board.Create(root));
    PutFile(board.Path("/home/app/data/scene0"), MapBytes({1, 0xFFFF, 0, 3}));

    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QString(MX_TEST_DATA_DIR) + "/mxsim", {"--root", QString::fromStdString(root), "--ports", "4"});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray out;
    const QByteArray expect("matrix< route N=4 | 1:2 2:- 3:1 4:4 | F00C00000001FFFF00000003\\r\\n");
    QElapsedTimer t;
    t.start();
    while (!out.contains(expect) && t.elapsed() < 60000 && sim.state() == QProcess::Running) {
        sim.waitForReadyRead(100);
        out += sim.readAll();
    }
    ::kill(pid_t(sim.processId()), SIGTERM);
    if (!sim.waitForFinished(10000)) sim.kill();
    out += sim.readAll();
    QVERIFY2(out.contains(expect), out.constData());
    if (qEnvironmentVariableIsEmpty("MX_TEST_KEEP_ROOT")) QProcess::execute("rm", {"-rf", QString::fromStdString(root)});
}

QTEST_GUILESS_MAIN(TestUnitState)
#include "tst_unit_state.moc"
