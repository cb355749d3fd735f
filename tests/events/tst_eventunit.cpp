// The event log of the real unit: a change over TCP 5000 lands in the ring on flash
// with its way in and peer, and the unit's starts and stops (clean or not) are
// recorded, numbers going on across them.
#include "mxretry.h"
#include "mxtestunit.h"

#include "events/mxeventring.h"

#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::vector<MxEvent> Ring(MxTestUnit& unit)
{
    MxEventRing ring(unit.Path("/home/app/data/"), MxEventRing::kDefaultBytes);
    return ring.Load();
}

// The first record after seq that pred accepts, waited for on disk.
bool WaitFor(MxTestUnit& unit, uint64_t after, const std::function<bool(const MxEvent&)>& pred, MxEvent* out)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        for (const MxEvent& e : Ring(unit)) {
            if (e.seq > after && pred(e)) {
                *out = e;
                return true;
            }
        }
        QThread::msleep(20);
    }
    return false;
}

int Connect(int port, int* localPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (MxConnectRetry(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *localPort = ntohs(a.sin_port);
    return fd;
}

} // namespace

class TstEventUnit : public QObject {
    Q_OBJECT
private slots:
    void tcpChangeStartsAndStops()
    {
        MxTestUnit unit;
        unit.SetSetup({"system/port=16", "system/scene=10"});
        QVERIFY(unit.Start());
        MxEvent start;
        QVERIFY(WaitFor(unit, 0, [](const MxEvent& e) { return e.kind == MxEventKind::Start; }, &start));
        QCOMPARE(start.way, MxEventWay::Unit);
        QCOMPARE(QString::fromStdString(start.text), QString());

        int local = 0;
        int fd = -1;
        QTRY_VERIFY_WITH_TIMEOUT((fd = Connect(5000, &local)) >= 0, 10000);
        // What outputs 2 and 7 show before, from the block (0-based there).
        const int before2 = MxMapGet(unit.Block()->anRouteMap, 1) + 1;
        const int before7 = MxMapGet(unit.Block()->anRouteMap, 6) + 1;
        MxWriteAll(fd, "5x2&7.");
        QVERIFY(MxReadUntil(fd, "OK.", 5000).contains("OK."));
        MxEvent route;
        QVERIFY(WaitFor(unit, start.seq, [](const MxEvent& e) { return e.kind == MxEventKind::Route; }, &route));
        ::close(fd);
        QCOMPARE(route.way, MxEventWay::Tcp);
        QCOMPARE(QString::fromStdString(route.peer), QString("127.0.0.1:%1").arg(local));
        const std::vector<MxEventRoute> want = {{2, before2, 5}, {7, before7, 5}};
        QVERIFY2(route.routes == want, MxEventLine(route).c_str());

        // A clean stop is the ring's last record; the next start says nothing of it.
        const int code = unit.Stop();
        QVERIFY2(code == 0, unit.Output().constData());
        const std::vector<MxEvent> afterStop = Ring(unit);
        QCOMPARE(afterStop.back().kind, MxEventKind::Stop);
        QVERIFY(unit.Restart());
        MxEvent again;
        QVERIFY(WaitFor(unit, afterStop.back().seq, [](const MxEvent& e) { return e.kind == MxEventKind::Start; },
                        &again));
        QCOMPARE(again.seq, afterStop.back().seq + 1);
        QCOMPARE(QString::fromStdString(again.text), QString());

        // Killed: the start after it says so, and the records before it are there.
        ::kill(pid_t(unit.Pid()), SIGKILL);
        QVERIFY(unit.Restart());
        MxEvent cut;
        QVERIFY(WaitFor(unit, again.seq, [](const MxEvent& e) { return e.kind == MxEventKind::Start; }, &cut));
        QCOMPARE(QString::fromStdString(cut.text), QString("after an unclean end"));
        bool routeKept = false;
        for (const MxEvent& e : Ring(unit)) routeKept = routeKept || e == route;
        QVERIFY(routeKept);
    }
};

QTEST_GUILESS_MAIN(TstEventUnit)
#include "tst_eventunit.moc"
