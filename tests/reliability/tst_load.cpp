// Load: many TCP clients at once, each sending a run of commands without waiting,
// while UDP datagrams arrive on all eight ports and both serial ports stream
// commands. Every command is answered, correctly and in order per client; the
// unit's memory and descriptors are flat from one round to the next; the touch
// window still paints afterwards. MX_LOAD_CLIENTS and MX_LOAD_COMMANDS set the size
// (default 200 clients x 1000 commands).
#include "mxretry.h"
#include "reliabilitytest.h"

#include <QtTest>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

int EnvInt(const char* name, int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n > 0 ? n : fallback;
}

// Client c's k-th command and its reply. Routes touch outputs 1..8 with inputs
// 1..8 only, so input 16 stays on output 16 alone and its query has one answer.
void Command(int c, int k, QByteArray& cmd, QByteArray& reply)
{
    switch ((c + k) % 4) {
    case 0:
        cmd = QByteArray::number(1 + (c + k) % 8) + "x" + QByteArray::number(1 + k % 8) + ".";
        reply = "OK.";
        break;
    case 1: cmd = "16?."; reply = "16x16."; break;
    case 2: cmd = "0?\r\n"; reply = "ERR."; break;
    default: cmd = "temp!"; reply = "ERR."; break;  // no temperature over TCP
    }
}

struct Client {
    int fd = -1;
    QByteArray out, expect, got;
    int sent = 0;
};

// One round of load. Returns the number of commands answered correctly, or -1
// with the reason in why.
long Round(MxTestUnit& unit, int clients, int commands, QString* why)
{
    std::vector<Client> cs;
    cs.resize(size_t(clients));
    for (int c = 0; c < clients; ++c) {
        cs[size_t(c)].fd = MxWire::ConnectTcp(5000, 10000);
        if (cs[size_t(c)].fd < 0) {
            *why = "connect failed";
            return -1;
        }
        fcntl(cs[size_t(c)].fd, F_SETFL, O_NONBLOCK);
        for (int k = 0; k < commands; ++k) {
            QByteArray cmd, reply;
            Command(c, k, cmd, reply);
            cs[size_t(c)].out += cmd;
            cs[size_t(c)].expect += reply;
        }
    }
    // Datagrams on every UDP port and a stream on both serial ports alongside.
    std::vector<int> udp;
    for (int port = 4000; port <= 4007; ++port) udp.push_back(MxWire::ConnectUdp(port));
    QByteArray udpGot[8];
    const int udpPer = qMax(20, commands / 5);
    int udpSent = 0;
    const QByteArray serialCmds = QByteArray("16?.").repeated(qMax(20, commands / 5));
    MxWriteAll(unit.Control(0), serialCmds);
    MxWriteAll(unit.Control(1), serialCmds);
    QByteArray serialGot[2];

    QElapsedTimer t;
    t.start();
    int done = 0;
    while (done < clients && t.elapsed() < 240000) {
        std::vector<pollfd> fds;
        for (Client& c : cs) fds.push_back({c.fd, short(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0)), 0});
        for (int u : udp) fds.push_back({u, POLLIN, 0});
        fds.push_back({unit.Control(0), POLLIN, 0});
        fds.push_back({unit.Control(1), POLLIN, 0});
        if (MxPollRetry(fds.data(), nfds_t(fds.size()), 50) < 0) break;
        char buf[65536];
        for (int i = 0; i < clients; ++i) {
            Client& c = cs[size_t(i)];
            if ((fds[size_t(i)].revents & POLLOUT) && c.sent < c.out.size()) {
                ssize_t n = MxSendRetry(c.fd, c.out.constData() + c.sent, size_t(qMin(4096, c.out.size() - c.sent)), MSG_NOSIGNAL);
                if (n > 0) c.sent += int(n);
            }
            if (fds[size_t(i)].revents & POLLIN) {
                ssize_t n = MxReadRetry(c.fd, buf, sizeof buf);
                if (n > 0) {
                    const bool was = c.got.size() >= c.expect.size();
                    c.got.append(buf, int(n));
                    if (!was && c.got.size() >= c.expect.size()) ++done;
                }
            }
        }
        for (size_t u = 0; u < udp.size(); ++u) {
            if (fds[size_t(clients) + u].revents & POLLIN) {
                ssize_t n = MxRecvRetry(udp[u], buf, sizeof buf, 0);
                if (n > 0) udpGot[u].append(buf, int(n));
            }
        }
        for (int s = 0; s < 2; ++s) {
            if (fds[size_t(clients) + 8 + size_t(s)].revents & POLLIN) {
                ssize_t n = MxReadRetry(unit.Control(s), buf, sizeof buf);
                if (n > 0) serialGot[s].append(buf, int(n));
            }
        }
        // A few datagrams per turn, never more than the sockets can queue.
        if (udpSent < udpPer) {
            for (int u : udp) MxSendRetry(u, "16?.", 4, 0);
            ++udpSent;
        }
    }
    // The clients may be done in fewer turns (a loaded machine reads in bigger pieces):
    // the datagrams still to go are sent now, so that every port answers udpPer.
    for (; udpSent < udpPer; ++udpSent)
        for (int u : udp) MxSendRetry(u, "16?.", 4, 0);
    long answered = 0;
    for (int i = 0; i < clients; ++i) {
        Client& c = cs[size_t(i)];
        close(c.fd);
        if (c.got != c.expect) {
            *why = QString("client %1: %2 of %3 reply bytes, first difference at %4")
                       .arg(i).arg(c.got.size()).arg(c.expect.size()).arg(int(std::mismatch(c.got.begin(), c.got.end(), c.expect.begin()).first - c.got.begin()));
            return -1;
        }
        answered += commands;
    }
    // Wait out what the serial ports and the UDP sockets still have to answer.
    const QByteArray serialExpect = QByteArray("16x16.").repeated(serialCmds.size() / 4);
    for (int s = 0; s < 2; ++s) {
        serialGot[s] += MxReadBytes(unit.Control(s), serialExpect.size() - serialGot[s].size(), 20000);
        if (serialGot[s] != serialExpect) {
            *why = QString("serial %1: %2 of %3 reply bytes").arg(s).arg(serialGot[s].size()).arg(serialExpect.size());
            return -1;
        }
        answered += serialCmds.size() / 4;
    }
    for (size_t u = 0; u < udp.size(); ++u) {
        QElapsedTimer w;
        w.start();
        while (udpGot[u].size() < 6 * udpPer && w.elapsed() < 20000) {
            pollfd p = {udp[u], POLLIN, 0};
            char buf[256];
            if (MxPollRetry(&p, 1, 50) > 0) {
                ssize_t n = MxRecvRetry(udp[u], buf, sizeof buf, 0);
                if (n > 0) udpGot[u].append(buf, int(n));
            }
        }
        if (udpGot[u] != QByteArray("16x16.").repeated(udpPer)) {
            *why = QString("udp %1: %2 of %3 reply bytes").arg(4000 + int(u)).arg(udpGot[u].size()).arg(6 * udpPer);
            return -1;
        }
        answered += udpPer;
        close(udp[u]);
    }
    return answered;
}

} // namespace

class TestLoad : public QObject {
    Q_OBJECT
private slots:
    void manyClientsAtOnce();
};

void TestLoad::manyClientsAtOnce()
{
    const int clients = EnvInt("MX_LOAD_CLIENTS", 200);
    const int commands = EnvInt("MX_LOAD_COMMANDS", 1000);
    MxTestUnit unit;
    unit.SetSetup({"system/port=16"});
    // A small allocator quarantine, so that memory the unit frees shows as freed.
    QVERIFY(unit.Start({"ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=4"}));
    // Every touch page built (one every two seconds), so that none is built mid-round.
    QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("touch pages built"), 30000);
    {
        MxWire w(unit, MxWire::Tcp);
        QCOMPARE(MxAsk(w, "0all.16x16.", 6), QByteArray("OK.OK."));
    }
    QString why;
    // Round 0 warms up (sockets, pages, caches); rounds 1 and 2 are measured.
    QVERIFY2(Round(unit, qMin(clients, 50), qMin(commands, 50), &why) > 0, qPrintable(why));
    // Closed connections are deleted from the unit's event loop: measured once the
    // unit holds none of them.
    QTRY_COMPARE_WITH_TIMEOUT(MxUnitConnections(5000), 0, 30000);
    const long rss0 = MxRssKb(unit.Pid());
    const int fds0 = MxFdCount(unit.Pid());
    long rss[2] = {0, 0};
    QElapsedTimer t;
    t.start();
    long answered = 0;
    for (int round = 0; round < 2; ++round) {
        const long n = Round(unit, clients, commands, &why);
        QVERIFY2(n > 0, qPrintable(QString("round %1: %2").arg(round + 1).arg(why)));
        answered += n;
        QTRY_COMPARE_WITH_TIMEOUT(MxUnitConnections(5000), 0, 30000);
        rss[round] = MxRssKb(unit.Pid());
    }
    const qint64 ms = t.elapsed();
    // No descriptor left behind. The first count may include a file a store had open
    // for a moment (a scene save after a commit), so fewer is fine, more is not.
    QTRY_VERIFY_WITH_TIMEOUT(MxFdCount(unit.Pid()) <= fds0, 5000);

    // The window still paints: a picture of it on request.
    const QString shot = QString::fromStdString(unit.Path("/tmp/screen.png"));
    QFile::remove(shot);
    QVERIFY(kill(pid_t(unit.Pid()), SIGUSR1) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(shot).size() > 1000, 10000);
    QVERIFY(MxAnswersEverywhere(unit).isEmpty());

    qInfo("%d clients x %d commands, twice, with UDP on 8 ports and both serial ports: %ld commands answered "
          "in order in %lld ms; RSS %ld KiB before, %ld after round 1, %ld after round 2; descriptors %d",
          clients, commands, answered, ms, rss0, rss[0], rss[1], fds0);
    // Flat: the second round adds nothing that stays (a leak per command or per
    // client would add several MiB here).
    QVERIFY2(rss[1] - rss[0] < 6 * 1024, qPrintable(QString("RSS grew from %1 to %2 KiB").arg(rss[0]).arg(rss[1])));
    const int code = unit.Stop();
    QVERIFY2(code == 0, unit.Output().right(2000).constData());
}

QTEST_GUILESS_MAIN(TestLoad)
#include "tst_load.moc"
