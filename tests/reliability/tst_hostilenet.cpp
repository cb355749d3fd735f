// Hostile load on the network ways in, against the real unit: clients that send and
// never read, more connections than the unit takes, the descriptor limit, datagrams
// built to draw far more reply than they carry, recall floods, and a router port
// the unit cannot have. After each the unit serves every way in.
#include "mxretry.h"
#include "reliabilitytest.h"

#include <QElapsedTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <functional>
#include <vector>

namespace {

// What one datagram's replies may carry (headers counted), as docs/security.md says.
int64_t ReplyBudget(int size)
{
    return std::max<int64_t>(1024, 2 * int64_t(size));
}

// Every datagram that arrives on fd: until enough() holds for what came (or
// timeoutMs passed), then until it is quiet for quietMs.
QList<QByteArray> Datagrams(int fd, const std::function<bool(const QList<QByteArray>&)>& enough, int quietMs,
                            int timeoutMs = 20000)
{
    QList<QByteArray> got;
    char buf[65536];
    QElapsedTimer t;
    t.start();
    for (;;) {
        const bool waiting = !enough(got) && t.elapsed() < timeoutMs;
        struct pollfd p = {fd, POLLIN, 0};
        if (MxPollRetry(&p, 1, waiting ? 20 : quietMs) <= 0) {
            if (waiting) continue;
            return got;
        }
        ssize_t n = MxRecvRetry(fd, buf, sizeof buf, 0);
        if (n >= 0) got << QByteArray(buf, int(n));
    }
}

// Ticks of CPU time (user and system) the process used so far.
long CpuTicks(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLong() + fields.value(12).toLong();  // utime, stime
}

// Connects to the router endpoint and reads its prelude; empty on failure.
QByteArray RouterPrelude(int port = 9990)
{
    int fd = MxWire::ConnectTcp(port, 20000);
    if (fd < 0) return QByteArray();
    QByteArray got = MxReadUntil(fd, "END PRELUDE:\n\n", 20000);
    close(fd);
    return got.contains("END PRELUDE:\n\n") ? got : QByteArray();
}

// True once the unit closed fd (its read gives 0 or an error) within timeoutMs.
bool ClosedByUnit(int fd, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        struct pollfd p = {fd, POLLIN, 0};
        if (MxPollRetry(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = MxRecvRetry(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

void SetIdentity(MxTestUnit& unit)
{
    const int n = unit.Block()->nPort;
    for (int o = 0; o < n; ++o) MxMapSet(unit.Block()->anRouteMap, o, uint16_t(o));
}

void SetAllTo(MxTestUnit& unit, int input1)
{
    const int n = unit.Block()->nPort;
    for (int o = 0; o < n; ++o) MxMapSet(unit.Block()->anRouteMap, o, uint16_t(input1 - 1));
}

} // namespace

class TestHostileNet : public QObject {
    Q_OBJECT

private slots:
    // Clients that write commands and never read their replies: the unit stops
    // interpreting each once its replies pile up, bounds what all of them hold
    // together, and goes on serving the others.
    void clientsThatNeverRead()
    {
        MxTestUnit unit;
        unit.SetSetup({"system/port=160", "system/baudrate=115200"});
        QVERIFY(unit.Start());
        SetAllTo(unit, 1);  // every "1?." draws the longest reply
        QCOMPARE(MxAnswersEverywhere(unit), QByteArray());
        SetAllTo(unit, 1);
        const long idleKb = MxRssKb(unit.Pid());

        constexpr int kClients = 200;
        const QByteArray chunk = QByteArray("1?.").repeated(64 * 1024 / 3);
        std::vector<int> fds;
        for (int i = 0; i < kClients; ++i) {
            int fd = MxWire::ConnectTcp(5000, 5000, 4096);
            QVERIFY(fd >= 0);
            fcntl(fd, F_SETFL, O_NONBLOCK);
            fds.push_back(fd);
        }
        // Each sends 64 KiB of queries (as much as its socket takes), twice over.
        for (int round = 0; round < 2; ++round) {
            for (int fd : fds) {
                qint64 sent = 0;
                while (sent < chunk.size()) {
                    ssize_t n = MxSendRetry(fd, chunk.constData() + sent, size_t(chunk.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += n;
                }
            }
            QThread::msleep(200);  // the attack's pace between its rounds, not a wait for anything
        }
        QCOMPARE(MxAnswersEverywhere(unit), QByteArray());
        QVERIFY(!RouterPrelude().isEmpty());
        const long loadedKb = MxRssKb(unit.Pid());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer keeps freed memory in quarantine or history, and adds shadow.
        constexpr long kBoundKb = 200 * 1024;
#elif defined(MX_TEST_EMULATED)
        // Under user-mode qemu the RSS read is the emulator's: its translated code
        // and its own allocations count beside the unit's (53 MB over idle seen
        // there, 27 MB natively); without the caps it would be gigabytes.
        constexpr long kBoundKb = 100 * 1024;
#else
        constexpr long kBoundKb = 50 * 1024;
#endif
        qInfo("RSS %ld KiB idle, %ld KiB with %d clients that never read", idleKb, loadedKb, kClients);
        QVERIFY2(loadedKb - idleKb < kBoundKb,
                 qPrintable(QString("RSS %1 KiB idle, %2 KiB with the clients").arg(idleKb).arg(loadedKb)));
        for (int fd : fds) close(fd);
        QCOMPARE(MxAnswersEverywhere(unit), QByteArray());
        const int code = unit.Stop();
        if (code != 0) qInfo("%s", unit.Output().right(3000).constData());
        QCOMPARE(code, 0);
    }

    // At the cap one more connection is accepted and closed at once; when a client
    // leaves, the next one is served.
    void connectionCaps_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("cap");
        QTest::newRow("tcp 5000") << 5000 << 6;
        QTest::newRow("router 9990") << 9990 << 3;
    }

    void connectionCaps()
    {
        QFETCH(int, port);
        QFETCH(int, cap);
        MxTestUnit unit;
        unit.SetSetup({"system/port=16", "system/tcpclients=6", "system/routerclients=3"});
        QVERIFY(unit.Start());
        SetIdentity(unit);
        auto served = [port](int fd) {
            if (port == 9990) return MxReadUntil(fd, "END PRELUDE:\n\n", 5000).contains("END PRELUDE:");
            MxWriteAll(fd, "16?.");
            return MxReadBytes(fd, 6, 5000) == "16x16.";
        };
        std::vector<int> fds;
        for (int i = 0; i < cap; ++i) {
            fds.push_back(MxWire::ConnectTcp(port, 5000));
            QVERIFY(served(fds.back()));
        }
        const int extra = MxWire::ConnectTcp(port, 5000);
        QVERIFY(extra >= 0);
        QVERIFY(ClosedByUnit(extra, 20000));
        close(extra);
        close(fds.front());
        fds.erase(fds.begin());
        // The unit notices the close when it reads that connection again.
        bool again = false;
        for (int attempt = 0; attempt < 50 && !again; ++attempt) {
            const int next = MxWire::ConnectTcp(port, 5000);
            again = served(next);
            close(next);
            if (!again) QThread::msleep(100);
        }
        QVERIFY(again);
        for (int fd : fds) close(fd);
        QCOMPARE(MxAnswersEverywhere(unit), QByteArray());
        QCOMPARE(unit.Stop(), 0);
    }

    // At the descriptor limit the unit neither spins on accept nor stops serving
    // what it has; connections that waited are served once descriptors are free.
    void descriptorLimit()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The undefined-behaviour sanitizer's type check of a virtual call first asks
        // whether the object's vtable can be read by writing it into a new pipe; at
        // the limit pipe() fails with EMFILE, so every such object is reported as
        // "invalid vptr" ("memory cannot be printed") and the unit ends. A ten-line
        // program with one virtual call after filling its descriptors does the same.
        // The plain build runs this case (scripts/test).
        QSKIP("the sanitizer's type check needs descriptors of its own");
#endif
        MxTestUnit unit;
        unit.SetSetup({"system/port=16"});
        QVERIFY(unit.Start());
        // The pages are built (they open files of their own) before the limit.
        QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("t1 "), 30000);
        QCOMPARE(MxAnswersEverywhere(unit, false), QByteArray());
        SetIdentity(unit);
        const int open = MxFdCount(unit.Pid());
        struct rlimit old = {};
        QCOMPARE(prlimit(pid_t(unit.Pid()), RLIMIT_NOFILE, nullptr, &old), 0);
        struct rlimit low = {rlim_t(open + 12), old.rlim_max};
        QCOMPARE(prlimit(pid_t(unit.Pid()), RLIMIT_NOFILE, &low, nullptr), 0);

        std::vector<int> fds;
        for (int i = 0; i < 30; ++i) {
            const int fd = MxWire::ConnectTcp(5000, 5000);
            QVERIFY(fd >= 0);  // the kernel completes it; the unit may not have taken it
            fds.push_back(fd);
        }
        QThread::msleep(300);  // the unit takes what it can of them and meets the limit
        const long before = CpuTicks(unit.Pid());
        QThread::msleep(2000);  // the window measured: no busy loop in it
        const long used = CpuTicks(unit.Pid()) - before;
        // A loop on a failing accept would take the whole two seconds (200 ticks).
        QVERIFY2(used < 60, qPrintable(QString("%1 ticks of CPU in 2 s at the limit").arg(used)));
        {
            MxWire udp(unit, MxWire::Udp, 4002);
            QVERIFY(udp.ok());
            QCOMPARE(MxAsk(udp, "16?.", 6), QByteArray("16x16."));
        }
        // The first ones were taken; with descriptors back every one is served.
        QVERIFY(prlimit(pid_t(unit.Pid()), RLIMIT_NOFILE, &old, nullptr) == 0);
        for (int fd : fds) MxWriteAll(fd, "16?.");
        for (int fd : fds) QCOMPARE(MxReadBytes(fd, 6, 5000), QByteArray("16x16."));
        for (int fd : fds) close(fd);
        QCOMPARE(MxAnswersEverywhere(unit), QByteArray());
        QCOMPARE(unit.Stop(), 0);
    }

    // One datagram may draw at most twice its own size in replies (1 KiB at least,
    // 28 bytes of headers counted per reply); what lies beyond is not carried out.
    void udpReplyBound_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("replies");  // -1: as many as the bound allows
        QTest::newRow("one longest query") << QByteArray("1?.") << 1;
        QTest::newRow("largest datagram of queries") << QByteArray("1?.").repeated(21835) << -1;
        QTest::newRow("routes, then one past the bound")
            << QByteArray("1x2.").repeated(2000) + QByteArray("5x3.").repeated(20) << -1;
        QTest::newRow("a controller's batch") << QByteArray("1x2.3x4.16x16.1?.") << 4;
    }

    void udpReplyBound()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, replies);
        MxTestUnit unit;
        unit.SetSetup({"system/port=160"});
        QVERIFY(unit.Start());
        SetAllTo(unit, 1);
        MxWire udp(unit, MxWire::Udp, 4001);
        QVERIFY(udp.ok());
        int buf = 8 << 20;
        setsockopt(udp.fd(), SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        udp.Send(datagram);
        // The replies looked for, then a second more in which nothing else may come.
        const int64_t budget = ReplyBudget(datagram.size());
        const QList<QByteArray> got = Datagrams(udp.fd(), [&](const QList<QByteArray>& d) {
            int64_t bytes = 0;
            for (const QByteArray& x : d) bytes += x.size() + 28;
            return replies >= 0 ? d.size() >= replies : bytes > budget - 700;
        }, 1000);
        int64_t bytes = 0;
        for (const QByteArray& d : got) bytes += d.size() + 28;
        QVERIFY2(bytes <= ReplyBudget(datagram.size()),
                 qPrintable(QString("%1 reply bytes for %2").arg(bytes).arg(datagram.size())));
        if (replies >= 0) QCOMPARE(got.size(), replies);
        else QVERIFY(bytes > ReplyBudget(datagram.size()) - 700);  // answered up to the bound
        // Commands past the bound changed nothing.
        QVERIFY(MxMapGet(unit.Block()->anRouteMap, 2) != 4);
        QCOMPARE(MxAnswersEverywhere(unit, false), QByteArray());
        QCOMPARE(unit.Stop(), 0);
    }

    // Twenty recalls in one datagram, in one TCP read and on a control port: the
    // other ways in are answered meanwhile, and each flood waits one second.
    void recallFloods()
    {
        MxTestUnit unit;
        unit.SetSetup({"system/port=16", "system/scene=10", "system/baudrate=115200"});
        QVERIFY(unit.Start());
        MxWire udp(unit, MxWire::Udp, 4000);
        MxWire tcp(unit, MxWire::Tcp);
        QVERIFY(udp.ok() && tcp.ok());
        MxWire serial(unit, MxWire::Control0);
        udp.Send(QByteArray(">r1.").repeated(20));
        tcp.Send(QByteArray(">r2.").repeated(20));
        serial.Send(QByteArray(">r3.").repeated(20));
        // The recalls a later one superseded are answered at once; the last of each
        // flood waits its second. Meanwhile every other way in answers (control
        // port 0 after its own flood).
        const QByteArray superseded = QByteArray("OK.").repeated(19);
        QCOMPARE(udp.Read(57, 20000), superseded);
        QCOMPARE(tcp.Read(57, 20000), superseded);
        QCOMPARE(serial.Read(57, 20000), superseded);
        MxWire other(unit, MxWire::Control1);
        QCOMPARE(MxAsk(other, "0all.2x1&2.2?.", 12), QByteArray("OK.OK.2x1&2."));
        QCOMPARE(MxAnswersEverywhere(unit, false), QByteArray());
        QVERIFY(!RouterPrelude().isEmpty());
        QCOMPARE(udp.Read(3, 20000), QByteArray("OK."));
        QCOMPARE(tcp.Read(3, 20000), QByteArray("OK."));
        QCOMPARE(serial.Read(3, 20000), QByteArray("OK."));
        QCOMPARE(MxAnswersEverywhere(unit), QByteArray());
        QCOMPARE(unit.Stop(), 0);
    }

    // A router port the unit cannot have is said so in one line; the other ways in
    // are unharmed.
    void routerPortTaken_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("takenHere");
        QTest::newRow("the text command port") << 5000 << false;
        QTest::newRow("taken by another program") << 9977 << true;
    }

    void routerPortTaken()
    {
        QFETCH(int, port);
        QFETCH(bool, takenHere);
        int holder = -1;
        if (takenHere) {
            holder = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(quint16(port));
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            QCOMPARE(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            QCOMPARE(listen(holder, 4), 0);
        }
        MxTestUnit unit;
        unit.SetSetup({"system/port=16", "system/routerport=" + QString::number(port)});
        QVERIFY(unit.Start());
        const QByteArray line = "router port " + QByteArray::number(port) + ": ";
        QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains(line), 20000);
        QCOMPARE(unit.Output().count(line), 1);
        QCOMPARE(MxAnswersEverywhere(unit, false), QByteArray());
        QCOMPARE(unit.Stop(), 0);
        if (holder >= 0) close(holder);
    }
};

QTEST_GUILESS_MAIN(TestHostileNet)
#include "tst_hostilenet.moc"
