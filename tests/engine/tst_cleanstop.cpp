// A clean stop of the real unit (SIGTERM, SIGINT) keeps every acknowledged change:
// a change the commit hold-off still holds goes to the matrix board, and the live
// map lands in the scene 0 file, before the process ends; the unit comes back with it.
#include "enginetest.h"
#include "mxtestunit.h"

#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPorts = 16;

QVector<uint16_t> Uniform(uint16_t input) { return QVector<uint16_t>(kPorts, input); }

// What "all1." makes: input j to output j.
QVector<uint16_t> OneToOne()
{
    QVector<uint16_t> map(kPorts);
    for (int j = 0; j < kPorts; ++j) map[j] = uint16_t(j);
    return map;
}

int ConnectTcp()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(5000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The last whole route frame in what the matrix port carried.
QByteArray LastRouteFrame(const QByteArray& bytes)
{
    const int end = bytes.lastIndexOf("\r\n");
    if (end < 0) return QByteArray();
    const int start = bytes.lastIndexOf("F00C0000", end);
    return start < 0 ? QByteArray() : bytes.mid(start, end + 2 - start);
}

} // namespace

class TestCleanStop : public QObject {
    Q_OBJECT
private slots:
    void keepsTheHeldChange_data();
    void keepsTheHeldChange();
};

void TestCleanStop::keepsTheHeldChange_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("gapMs");
    // 50 ms: "all1." falls inside the hold-off of the commit of "15x8." and is still
    // held when the stop comes; 500 ms: it was committed before the stop.
    QTest::newRow("SIGTERM inside the hold-off") << int(SIGTERM) << 50;
    QTest::newRow("SIGINT inside the hold-off") << int(SIGINT) << 50;
    QTest::newRow("SIGTERM after the hold-off") << int(SIGTERM) << 500;
}

void TestCleanStop::keepsTheHeldChange()
{
    QFETCH(int, signal);
    QFETCH(int, gapMs);
    MxTestUnit unit;
    unit.SetSetup({QString("system/port=%1").arg(kPorts)});
    QVERIFY2(unit.Start(), unit.Output().constData());
    const int matrix = unit.Matrix();
    // The start-up commit of the loaded map goes first.
    QVERIFY(!MxReadUntil(matrix, "\r\n", 5000).isEmpty());

    const int fd = ConnectTcp();
    QVERIFY(fd >= 0);
    QVector<uint16_t> routed = Uniform(0);
    routed[7] = 14;
    MxWriteAll(fd, "15x8.");
    QCOMPARE(MxReadUntil(fd, ".", 3000), QByteArray("OK."));
    QVERIFY(MxReadUntil(matrix, RouteFrameOf(routed), 3000).endsWith(RouteFrameOf(routed)));

    QTest::qWait(gapMs);  // the gap between the two commands is the point
    MxWriteAll(fd, "all1.");
    QCOMPARE(MxReadUntil(fd, ".", 3000), QByteArray("OK."));
    QTest::qWait(300);  // the stop comes this long after the acknowledged change
    ::close(fd);

    QVERIFY(::kill(pid_t(unit.Pid()), signal) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!unit.Running(), 10000);
    QCOMPARE(unit.Stop(), 0);

    // The unit is gone: everything it wrote is at the port already.
    const QByteArray last = RouteFrameOf(OneToOne());
    QByteArray tail = MxReadUntil(matrix, last, 2000);
    tail += Drain(matrix);
    QCOMPARE(LastRouteFrame(tail), last);
    QCOMPARE(FileBytes(unit.Path("/home/app/data/scene0")).left(2 * kPorts), MapBytes(OneToOne()));

    QVERIFY2(unit.Restart(), unit.Output().constData());
    for (int j = 0; j < kPorts; ++j) QCOMPARE(MxMapGet(unit.Block()->anRouteMap, j), uint16_t(j));
    QVERIFY(MxReadUntil(matrix, last, 5000).endsWith(last));
}

QTEST_GUILESS_MAIN(TestCleanStop)
#include "tst_cleanstop.moc"
