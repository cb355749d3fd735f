// The real mxswitch under a simulated board root: start, ports, queue relay, stop.
#include "core/mxqueue.h"
#include "mxtestunit.h"

#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The defaults are values the test does not expect (VMIN and VTIME 255 instead of 0, speed 0), so
// a port that cannot be opened or queried fails the comparison.
struct PortAttrs {
    tcflag_t iflag = 0, oflag = 0, lflag = 0;
    cc_t vmin = 255, vtime = 255;
    speed_t ispeed = 0, ospeed = 0;
};

// Terminal settings belong to the device and not to a descriptor, so a second open of the slave
// side sees what the unit has set. O_NOCTTY keeps the port from becoming the test's controlling
// terminal.
PortAttrs ReadAttrs(const std::string& slavePath)
{
    PortAttrs a;
    int fd = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios t;
    if (fd >= 0 && tcgetattr(fd, &t) == 0) {
        a.iflag = t.c_iflag;
        a.oflag = t.c_oflag;
        a.lflag = t.c_lflag;
        a.vmin = t.c_cc[VMIN];
        a.vtime = t.c_cc[VTIME];
        a.ispeed = cfgetispeed(&t);
        a.ospeed = cfgetospeed(&t);
    }
    if (fd >= 0) close(fd);
    return a;
}

} // namespace

class TestUnitStartup : public QObject {
    Q_OBJECT
private slots:
    void portsGetTheUnitsTerminalSettings_data();
    void portsGetTheUnitsTerminalSettings();
    void commandQueueReachesTheMatrixPort();
    void matrixBytesReachTheReplyQueue();
    void startsWithoutDevices();
    void endsWithAReasonWhenTheBlockCannotBeHad();
    void stopsCleanlyAndRemovesTheIpcObjects();
};

// An empty baud leaves the setting out. 96000 is not a standard speed, and the control ports are
// then expected at 115200.
void TestUnitStartup::portsGetTheUnitsTerminalSettings_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<uint>("controlSpeed");
    QTest::newRow("default") << QString() << uint(B115200);
    QTest::newRow("9600") << "9600" << uint(B9600);
    QTest::newRow("230400") << "230400" << uint(B230400);
    QTest::newRow("96000 opens at 115200") << "96000" << uint(B115200);
}

void TestUnitStartup::portsGetTheUnitsTerminalSettings()
{
    QFETCH(QString, baud);
    QFETCH(uint, controlSpeed);
    MxTestUnit unit;
    if (!baud.isEmpty()) unit.SetSetup({"system/baudrate=" + baud});
    QVERIFY(unit.Start());

    struct Expect { MxSimRoot::Uart uart; speed_t speed; };
    // The baud rate setting applies to the two control ports; the matrix port is expected at
    // 115200 in every row.
    for (Expect e : {Expect{MxSimRoot::Matrix, B115200}, Expect{MxSimRoot::Control0, speed_t(controlSpeed)},
                     Expect{MxSimRoot::Control1, speed_t(controlSpeed)}}) {
        PortAttrs a = ReadAttrs(unit.Board().SlavePath(e.uart));
        QCOMPARE(a.iflag, tcflag_t(IGNBRK | IGNPAR));
        QCOMPARE(a.oflag, tcflag_t(0));
        QCOMPARE(a.lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        // VMIN and VTIME both 0 make a read return at once with whatever has arrived, even
        // nothing.
        QCOMPARE(int(a.vmin), 0);
        QCOMPARE(int(a.vtime), 0);
        QCOMPARE(a.ispeed, e.speed);
        QCOMPARE(a.ospeed, e.speed);
    }
}

void TestUnitStartup::commandQueueReachesTheMatrixPort()
{
    MxTestUnit unit;
    QVERIFY(unit.Start());
    // What the unit sends at start, before anything else: its routing (two outputs on
    // input 1), twice.
    const QByteArray start = QByteArray("F00C000000000000\r\n").repeated(2);
    // The start frames are read off first, so that the next bytes on the port are those of the
    // queue message.
    QVERIFY(MxReadUntil(unit.Matrix(), start, 20000).endsWith(start));

    int q = msgget(MX_MSG_KEY_COMMAND, 0);
    QVERIFY(q >= 0);
    MxQueueMessage msg;
    // System V queues require a type above zero.
    msg.type = 7;
    msg.length = 10;
    // The literal is split after \x02 because a hex escape takes in every hex digit that follows,
    // and A to F are such digits. The data includes 0xFE and a zero byte, so the relay must go by
    // the length and not by a terminator.
    memcpy(msg.data, "\x01\x02" "ABCDEF\xFE\x00", 10);
    int sent;
    // The whole fixed-size body is sent, and its length field says that 10 bytes of it count. A
    // signal may interrupt the call, which is then repeated.
    do sent = msgsnd(q, &msg, MX_MSG_BODY, 0);
    while (sent < 0 && errno == EINTR);
    QCOMPARE(sent, 0);
    QByteArray got = MxReadBytes(unit.Matrix(), 10, 20000);
    QCOMPARE(got, QByteArray("\x01\x02" "ABCDEF\xFE\x00", 10));
}

void TestUnitStartup::matrixBytesReachTheReplyQueue()
{
    MxTestUnit unit;
    QVERIFY(unit.Start());
    int q = msgget(MX_MSG_KEY_REPLY, 0);
    QVERIFY(q >= 0);

    QByteArray sent;
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values before
    // repeating, so lost or swapped bytes show up.
    for (int i = 0; i < 1500; ++i) sent.append(char(i * 7));
    MxWriteAll(unit.Matrix(), sent);

    QByteArray received;
    QElapsedTimer t;
    t.start();
    while (received.size() < sent.size() && t.elapsed() < 20000) {
        MxQueueMessage msg;
        // Type 0 takes the oldest message whatever its type. IPC_NOWAIT keeps the call from
        // blocking, so the 20-second limit of the loop holds.
        ssize_t r = msgrcv(q, &msg, MX_MSG_BODY, 0, IPC_NOWAIT);
        if (r < 0) {
            QThread::msleep(5);
            continue;
        }
        QVERIFY(msg.type > 0);
        QVERIFY(msg.length >= 1 && msg.length <= MX_MSG_DATA);
        // How the unit splits the stream into messages is left open; only the joined bytes have to
        // match.
        received.append((const char*)msg.data, msg.length);
    }
    QCOMPARE(received, sent);
}

void TestUnitStartup::startsWithoutDevices()
{
    MxTestUnit unit;
    for (const char* p : {"/dev/gpiodev", "/sys/class/backlight/backlight.8/brightness",
                          "/sys/devices/virtual/thermal/thermal_zone0/temp"})
        unlink(unit.Path(p).c_str());
    // The ports are removed before Start(), so the unit never finds them.
    for (auto u : {MxSimRoot::Matrix, MxSimRoot::Control0, MxSimRoot::Control1, MxSimRoot::Keypad, MxSimRoot::Ir})
        unit.Board().RemoveUart(u);
    QVERIFY(unit.Start());
    // Running on for over two seconds: a few hundred passes and three uptime refreshes.
    QTRY_VERIFY_WITH_TIMEOUT(MxShared(unit.Block()->nUptime) >= 2 || !unit.Running(), 30000);
    // The wait above also ends when the unit dies, so these checks tell the two outcomes apart.
    QVERIFY(unit.Running());
    QVERIFY(MxShared(unit.Block()->nUptime) >= 2);
    QCOMPARE(unit.Stop(), 0);
}

void TestUnitStartup::endsWithAReasonWhenTheBlockCannotBeHad()
{
    // A 4096-byte segment under the block's key is smaller than the block, so the unit cannot get
    // it at full size.
    int id = shmget(MX_SHM_KEY, 4096, IPC_CREAT | 0666);
    QVERIFY(id >= 0);
    MxTestUnit unit;
    QVERIFY(!unit.Start());
    QVERIFY(!unit.Running());
    QByteArray out = unit.Output();
    QVERIFY2(out.contains("shm error"), out.constData());
    QVERIFY2(out.contains("mxswitch: "), out.constData());
    // The unit has already ended by itself; Stop() still reports its exit code, 1.
    QCOMPARE(unit.Stop(), 1);
    // The test made this segment and removes it, or later tests would find it under the same key.
    shmctl(id, IPC_RMID, nullptr);
}

void TestUnitStartup::stopsCleanlyAndRemovesTheIpcObjects()
{
    MxTestUnit unit;
    QVERIFY(unit.Start());
    QCOMPARE(unit.Stop(), 0);
    // Both outcomes pass: the key is still found, or it is gone with ENOENT. Any other error
    // fails.
    QVERIFY(shmget(MX_SHM_KEY, 0, 0) >= 0 || errno == ENOENT);
    // The test still holds an attach, so the segment lives on marked for removal;
    // the queues are gone at once.
    QVERIFY(msgget(MX_MSG_KEY_COMMAND, 0) < 0);
    QVERIFY(msgget(MX_MSG_KEY_REPLY, 0) < 0);
}

QTEST_GUILESS_MAIN(TestUnitStartup)
#include "tst_unit_startup.moc"
