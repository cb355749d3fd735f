// The event log of the real unit: a change by each way in lands in the ring on
// flash with its way and peer, and the unit's starts and stops (clean or not) are
// recorded, numbers going on across them.
#include "mxretry.h"
#include "mxtestunit.h"

#include "events/mxeventring.h"

#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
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
    std::unique_ptr<MxTestUnit> m_unit;

private slots:
    void initTestCase()
    {
        m_unit.reset(new MxTestUnit);
        m_unit->SetSetup({"system/port=16", "system/scene=10"});
        QVERIFY(m_unit->Start());
    }
    void cleanupTestCase() { m_unit.reset(); }

    // A change by every way in that a test can reach, in the ring with that way,
    // the peer as the unit sees it, and each output's input before and after.
    void everyWayIn_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QList<int>>("outputs");  // from 1
        QTest::addColumn<int>("input");
        QTest::newRow("tcp") << "tcp" << QByteArray("5x2&7.") << QByteArray("OK.") << QList<int>{2, 7} << 5;
        QTest::newRow("udp") << "udp" << QByteArray("3x9.") << QByteArray("OK.") << QList<int>{9} << 3;
        QTest::newRow("router") << "router" << QByteArray("VIDEO OUTPUT ROUTING:\n10 4\n\n") << QByteArray("ACK\n\n")
                                << QList<int>{11} << 5;
        // SW-P-08 connect of output 14 to input 11 (zero-based 0D, 0A), answered with ACK.
        QTest::newRow("swp08") << "swp08" << QByteArray::fromHex("1002020000" "0d0a05e2" "1003")
                               << QByteArray::fromHex("1006") << QList<int>{14} << 11;
        QTest::newRow("serial1") << "serial1" << QByteArray("6x12.") << QByteArray("OK.") << QList<int>{12} << 6;
        QTest::newRow("serial2") << "serial2" << QByteArray("8x13.") << QByteArray("OK.") << QList<int>{13} << 8;
    }
    void everyWayIn()
    {
        QFETCH(QString, way);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        QFETCH(QList<int>, outputs);
        QFETCH(int, input);
        MxTestUnit& unit = *m_unit;
        const std::vector<MxEvent> before = Ring(unit);
        const uint64_t last = before.empty() ? 0 : before.back().seq;
        std::vector<MxEventRoute> want;
        for (int o : outputs) want.push_back({o, MxMapGet(unit.Block()->anRouteMap, o - 1) + 1, input});

        int fd = -1;
        bool own = true;
        QString peer;
        int local = 0;
        if (way == "tcp" || way == "router" || way == "swp08") {
            const int port = way == "tcp" ? 5000 : way == "router" ? 9990 : 8910;
            QTRY_VERIFY_WITH_TIMEOUT((fd = Connect(port, &local)) >= 0, 10000);
            peer = QString("127.0.0.1:%1").arg(local);
            if (way == "router") QVERIFY(MxReadUntil(fd, "END PRELUDE:\n\n", 5000).contains("END PRELUDE:\n\n"));
            MxWriteAll(fd, command);
        } else if (way == "udp") {
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            socklen_t len = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            peer = QString("127.0.0.1:%1").arg(ntohs(a.sin_port));
            a.sin_port = htons(4003);
            QCOMPARE(MxSendRetry(fd, command.constData(), size_t(command.size()), 0, reinterpret_cast<sockaddr*>(&a),
                                 sizeof a),
                     ssize_t(command.size()));
        } else {
            own = false;
            fd = unit.Control(way == "serial1" ? 0 : 1);
            peer = way == "serial1" ? "/dev/ttymxc3" : "/dev/ttymxc4";
            MxWriteAll(fd, command);
        }
        QVERIFY(MxReadUntil(fd, answer, 5000).contains(answer));
        if (own) ::close(fd);
        MxEvent e;
        QVERIFY(WaitFor(unit, last, [](const MxEvent& r) { return r.kind == MxEventKind::Route; }, &e));
        QCOMPARE(QString(MxEventWayName(e.way)), way);
        QCOMPARE(QString::fromStdString(e.peer), peer);
        QVERIFY2(e.routes == want, MxEventLine(e).c_str());
    }

    // After the changes above: a clean stop is the ring's last record and the next
    // start says nothing of it; after a kill the start says so; the records before
    // stay and the numbers go on.
    void startsAndStops()
    {
        MxTestUnit& unit = *m_unit;
        const std::vector<MxEvent> first = Ring(unit);
        QVERIFY(!first.empty());
        QCOMPARE(first.front().kind, MxEventKind::Start);
        QCOMPARE(QString::fromStdString(first.front().text), QString());
        std::vector<MxEvent> routes;
        for (const MxEvent& e : first)
            if (e.kind == MxEventKind::Route) routes.push_back(e);
        QVERIFY(routes.size() >= 5);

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

        ::kill(pid_t(unit.Pid()), SIGKILL);
        QVERIFY(unit.Restart());
        MxEvent cut;
        QVERIFY(WaitFor(unit, again.seq, [](const MxEvent& e) { return e.kind == MxEventKind::Start; }, &cut));
        QCOMPARE(QString::fromStdString(cut.text), QString("after an unclean end"));
        const std::vector<MxEvent> now = Ring(unit);
        for (const MxEvent& r : routes) QVERIFY(std::find(now.begin(), now.end(), r) != now.end());
    }
};

QTEST_GUILESS_MAIN(TstEventUnit)
#include "tst_eventunit.moc"
