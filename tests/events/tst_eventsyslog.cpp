// The log's syslog stream read back through a real rsyslogd (Debian's), started in
// the test's own network namespace with a configuration that writes what it parsed
// of each message (RFC 5424 fields) to a file.
#include "events/mxeventlog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fixed ports do, as the namespace is the test's own. The daemon's configuration and the logs
// under test both take them from here.
constexpr int kUdpPort = 5514;
constexpr int kTcpPort = 5515;

// A completed connect is the proof, and the connection closes at once with nothing sent. A failed
// socket() leaves fd at -1, so connect fails and the answer is false.
bool TcpListens(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Sends one datagram and ignores the result: Start repeats its probe until one is written, so a
// lost one costs only a pass.
void SendUdp(int port, const QByteArray& data)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)!::sendto(fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

// Owns one rsyslogd process and reads back the file it writes. Start has to return true before a
// message counts on being received; after that Lines and WaitFor only poll the file.
class Receiver {
public:
    ~Receiver()
    {
        // Without a running child processId() is 0, and kill(0, ...) would signal the test's own
        // process group.
        if (m_proc.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_proc.processId()), SIGTERM);
        // SIGTERM gets five seconds before SIGKILL. The last wait reaps a killed child and returns
        // at once if it has already ended.
        if (!m_proc.waitForFinished(5000)) ::kill(pid_t(m_proc.processId()), SIGKILL);
        m_proc.waitForFinished(1000);
    }

    bool Start(const QString& dir)
    {
        m_out = dir + "/received.log";
        const QString conf = dir + "/rsyslog.conf";
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly)) return false;
        // Writes each message as six fields joined by '|', in the order that Lines and the tests
        // index: version, pri, app-name, msgid, structured data, message. arg() replaces only the
        // numbered markers, so the %name% properties reach rsyslogd intact. Synchronous writing
        // with a flush per transaction lets the polling reader see lines promptly.
        f.write(QString("global(workDirectory=\"%1\")\n"
                        "module(load=\"imudp\")\nmodule(load=\"imtcp\")\n"
                        "input(type=\"imudp\" address=\"127.0.0.1\" port=\"%2\")\n"
                        "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"%3\")\n"
                        "template(name=\"fields\" type=\"string\" string=\"%protocol-version%|%pri%|%app-name%|"
                        "%msgid%|%structured-data%|%msg%\\n\")\n"
                        "action(type=\"omfile\" file=\"%4\" template=\"fields\" asyncWriting=\"off\" "
                        "flushOnTXEnd=\"on\")\n")
                    .arg(dir)
                    .arg(kUdpPort)
                    .arg(kTcpPort)
                    .arg(m_out)
                    .toUtf8());
        // Closing flushes QFile's buffer, so the daemon finds the whole configuration when it
        // starts.
        f.close();
        m_proc.setProcessChannelMode(QProcess::ForwardedChannels);
        // With -n the daemon stays in the foreground, so the process QProcess tracks and the
        // destructor signals is the daemon itself. The pid file goes into the test's directory.
        m_proc.start(MX_TEST_RSYSLOGD, {"-n", "-f", conf, "-i", dir + "/rsyslogd.pid"});
        if (!m_proc.waitForStarted(5000)) return false;
        QElapsedTimer t;
        t.start();
        while (!TcpListens(kTcpPort)) {
            if (t.elapsed() > 20000 || m_proc.state() == QProcess::NotRunning) return false;
            QThread::msleep(20);
        }
        // UDP has no handshake: a probe is sent until it is written.
        while (!Lines("probe").size()) {
            // The timer still runs from the TCP wait, so both waits share the 20 s.
            if (t.elapsed() > 20000) return false;
            // The app-name is the fourth item, "probe", so however many probes are written, a
            // search for "mxswitch" leaves them out.
            SendUdp(kUdpPort, "<134>1 - - probe - - - ready");
            QThread::msleep(50);
        }
        return true;
    }

    // The received lines of one app-name, each split into its six fields.
    QList<QStringList> Lines(const QString& app) const
    {
        QList<QStringList> out;
        QFile f(m_out);
        // A file that is not there yet counts as no lines, so callers can simply poll.
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QStringList parts = QString::fromUtf8(line).split('|');
            // The size check drops the empty piece after the last newline and a line cut off
            // before its sixth field.
            if (parts.size() >= 6 && parts[2] == app) {
                // The message itself may hold '|'.
                out << (parts.mid(0, 5) << parts.mid(5).join('|'));
            }
        }
        return out;
    }

    // Until count lines came, or none for 5 s (datagrams a busy receiver dropped).
    QList<QStringList> WaitFor(int count) const
    {
        // t caps the whole wait, while quiet restarts whenever the number of lines changes, so a
        // slow but steady receiver is not given up after 5 s. The result may hold fewer than
        // count; callers check.
        QElapsedTimer t, quiet;
        t.start();
        quiet.start();
        // Reads from the start of the file each time, so count covers all messages since the
        // receiver started, not just new ones.
        QList<QStringList> got = Lines("mxswitch");
        while (got.size() < count && t.elapsed() < 30000 && quiet.elapsed() < 5000) {
            QThread::msleep(20);
            const int before = got.size();
            got = Lines("mxswitch");
            if (got.size() != before) quiet.restart();
        }
        return got;
    }

private:
    QProcess m_proc;
    QString m_out;
};

// One event for each shape the stream has to carry. Their texts must not hold '|': the text also
// goes into the structured data, where it would shift the fields Lines splits.
std::vector<MxEvent> Events()
{
    std::vector<MxEvent> v;
    MxEvent e;
    e.kind = MxEventKind::Route;
    e.way = MxEventWay::Tcp;
    e.peer = "192.168.0.5:51234";
    e.routes = {{3, 1, 2}, {4, 1, 2}};
    v.push_back(e);
    e = MxEvent();
    e.kind = MxEventKind::Caption;
    e.way = MxEventWay::Router;
    e.peer = "[::1]:40000";
    e.number = 7;
    // Quote, closing bracket and backslash need escaping inside structured data; the opening
    // bracket and the percent sign do not.
    e.text = "Cam \"A\" [left] \\ 100%";
    v.push_back(e);
    e = MxEvent();
    e.kind = MxEventKind::LoginFailed;
    e.way = MxEventWay::Web;
    e.peer = "10.1.1.1:443";
    e.text = "admin";
    v.push_back(e);
    e = MxEvent();
    e.kind = MxEventKind::Start;
    v.push_back(e);
    return v;
}

} // namespace

// Each test starts its own Receiver on the same ports, so the daemon of one must be gone before
// the next begins.
class TstEventSyslog : public QObject {
    Q_OBJECT
private slots:
    void stream_data()
    {
        QTest::addColumn<QString>("proto");
        QTest::addColumn<int>("port");
        QTest::newRow("udp") << "udp" << kUdpPort;
        QTest::newRow("tcp") << "tcp" << kTcpPort;
    }
    void stream()
    {
        QFETCH(QString, proto);
        QFETCH(int, port);
        QTemporaryDir dir;
        // Declared after dir and so destroyed before it: the daemon stops before its directory is
        // removed.
        Receiver rx;
        QVERIFY(rx.Start(dir.path()));
        MxEventSettings s;
        s.syslog = "127.0.0.1:" + std::to_string(port);
        s.syslogProto = proto.toStdString();
        MxEventLog log(dir.path().toStdString(), s, "unit-7");
        log.Start();
        std::vector<MxEvent> sent = Events();
        for (MxEvent& e : sent) e.seq = log.Record(e);
        // The log's own copies are the reference, since the events in sent get only their seq
        // filled in, not their time.
        const std::vector<MxEvent> kept = log.Since(0);
        QList<QStringList> got = rx.WaitFor(int(sent.size()));
        QCOMPARE(got.size(), int(sent.size()));
        // A pri is facility * 8 + severity: 134 is 16 * 8 + 6, informational, for the route; 133
        // is notice, for the caption and the start; 132 is warning, for the failed login.
        const QStringList pri = {"134", "133", "132", "133"};
        for (int i = 0; i < got.size(); ++i) {
            const MxEvent& e = kept[size_t(i)];
            const QStringList& f = got[i];
            QCOMPARE(f[0], QString("1"));
            QCOMPARE(f[1], pri[i]);
            QCOMPARE(f[3], QString(MxEventKindName(e.kind)));
            QVERIFY2(f[4].startsWith(QString("[mxevent@32473 seq=\"%1\" way=\"%2\"").arg(e.seq).arg(MxEventWayName(e.way))),
                     qPrintable(f[4]));
            // The message is the event's line: parsed back, it is the event.
            MxEvent back;
            QVERIFY2(MxEventParse(f[5].toStdString(), &back), qPrintable(f[5]));
            QVERIFY(back == e);
        }
        // Route {3, 1, 2} reads 3:1>2. The closing bracket straight after the routes shows that an
        // unset number and an empty text are left out.
        QVERIFY(got[0][4].contains("peer=\"192.168.0.5:51234\" routes=\"3:1>2,4:1>2\"]"));
        QVERIFY2(got[1][4].contains("number=\"7\" text=\"Cam \\\"A\\\" [left\\] \\\\ 100%\""), qPrintable(got[1][4]));

        // A flood: every message apart and in order (TCP's octet counts keep them so).
        const uint64_t first = log.LastSeq() + 1;
        for (int i = 0; i < 2000; ++i) {
            MxEvent e;
            e.way = MxEventWay::Udp;
            e.peer = "10.0.0.1:" + std::to_string(1000 + i);
            e.routes = {{i % 160 + 1, 0, 1}};
            // The text carries the index, so it can be checked against seq even across gaps: the
            // record numbered first + 17 must say "flood 17".
            e.text = "flood " + std::to_string(i);
            log.Record(e);
        }
        got = rx.WaitFor(int(sent.size()) + 2000);
        if (proto == "udp") {
            // Datagrams on loopback may be dropped by a busy receiver; none joined.
            QVERIFY(got.size() > int(sent.size()));
        } else {
            QCOMPARE(got.size(), int(sent.size()) + 2000);
        }
        uint64_t prev = 0;
        for (int i = int(sent.size()); i < got.size(); ++i) {
            MxEvent back;
            QVERIFY2(MxEventParse(got[i][5].toStdString(), &back), qPrintable(got[i][5]));
            QVERIFY(back.seq >= first && back.seq > prev);
            QCOMPARE(back.text, "flood " + std::to_string(back.seq - first));
            prev = back.seq;
        }
    }

    // log/size=0 keeps nothing (no ring file, nothing in memory, no undo), but a
    // receiver named still gets every record, numbered from 1.
    void nothingKeptStillSent()
    {
        QTemporaryDir dir;
        Receiver rx;
        QVERIFY(rx.Start(dir.path()));
        // Apart from the receiver's own files, so that the listing at the end can be expected to
        // be empty.
        const QString data = dir.path() + "/data";
        QVERIFY(QDir().mkpath(data));
        MxEventSettings s;
        s.bytes = 0;
        s.syslog = "127.0.0.1:" + std::to_string(kTcpPort);
        s.syslogProto = "tcp";
        MxEventLog log(data.toStdString(), s, "unit-7");
        // A named receiver alone keeps the log on, though it keeps no records.
        QVERIFY(log.On() && !log.Keeps());
        log.Start();
        std::vector<MxEvent> sent = Events();
        for (MxEvent& e : sent) e.seq = log.Record(e);
        const QList<QStringList> got = rx.WaitFor(int(sent.size()));
        QCOMPARE(got.size(), int(sent.size()));
        for (int i = 0; i < got.size(); ++i) {
            MxEvent back;
            QVERIFY2(MxEventParse(got[i][5].toStdString(), &back), qPrintable(got[i][5]));
            QCOMPARE(back.seq, uint64_t(i + 1));
            // The log sets the time and holds no copy to compare with, so the time is taken over
            // and the other fields are compared.
            back.timeMs = sent[size_t(i)].timeMs;
            QVERIFY(back == sent[size_t(i)]);
        }
        QVERIFY(log.Flush());
        QVERIFY(log.Since(0).empty());
        // Stays 0 although the messages went out numbered 1 to 4.
        QCOMPARE(log.LastSeq(), uint64_t(0));
        QCOMPARE(QString::fromStdString(log.Undo(1, {}).reason), QString("the event log is off"));
        log.Stop();
        QCOMPARE(QDir(data).entryList(QDir::Files), QStringList());
    }

    void tcpReceiverBackLater()
    {
        QTemporaryDir dir;
        MxEventSettings s;
        s.syslog = "127.0.0.1:" + std::to_string(kTcpPort);
        s.syslogProto = "tcp";
        MxEventLog log(dir.path().toStdString(), s, "unit-7");
        log.Start();
        MxEvent e;
        e.kind = MxEventKind::Lock;
        e.text = "early";
        log.Record(e);
        // Nobody listens: the record still lands on flash, the message is dropped.
        QVERIFY(log.Flush());
        Receiver rx;
        QVERIFY(rx.Start(dir.path()));
        // Tried again no sooner than the retry time: records until one arrives.
        QElapsedTimer t;
        t.start();
        // A different text tells the records made after the receiver came up from the one made
        // before.
        e.text = "late";
        QList<QStringList> got;
        while (got.isEmpty() && t.elapsed() < 20000) {
            log.Record(e);
            QThread::msleep(100);
            got = rx.Lines("mxswitch");
        }
        QVERIFY(!got.isEmpty());
        // An "early" here would mean that the message was queued for the receiver instead of
        // dropped.
        for (const QStringList& f : got) QVERIFY2(f[5].endsWith(" late"), qPrintable(f[5]));
    }
};

QTEST_GUILESS_MAIN(TstEventSyslog)
#include "tst_eventsyslog.moc"
