// Where each change came from: a command through every way in that runs in a test
// (TCP 5000, UDP, the router endpoint, both control ports over their pseudo-terminals,
// the local requests) reaches the event listener with its way in, its peer and what
// it changed. The unit and its endpoints run in this process, on real sockets.
#include "mxretry.h"
#include "mxtestunit.h"

#include "core/mxlocalrequests.h"
#include "core/qmxcomm.h"
#include "platform/mxlocalclient.h"
#include "protocols/mxnetwork.h"

#include <QtTest>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPorts = 8;

struct Event {
    QString kind;  // "routes", "saved", "recalled", "caption", "settings", "lock"
    MxWayIn way;
    QString peer;
    QString what;  // routes "out:before>after ..." (1-based, "-" for off); else the details
};

QString Entry(uint16_t v)
{
    return v == MX_ROUTE_NONE ? QString("-") : QString::number(v + 1);
}

// Records what it is told, from any thread.
class Recorder final : public MxEventListener {
public:
    void RoutesChanged(const MxSource& src, const MxRouteEdit* e, int count) override
    {
        QStringList parts;
        for (int i = 0; i < count; ++i)
            parts << QString("%1:%2>%3").arg(e[i].output + 1).arg(Entry(e[i].before), Entry(e[i].after));
        Add("routes", src, parts.join(' '));
    }
    void SceneSaved(const MxSource& src, int n) override { Add("saved", src, QString::number(n)); }
    void SceneRecalled(const MxSource& src, int n) override { Add("recalled", src, QString::number(n)); }
    void CaptionChanged(const MxSource& src, Caption kind, int index, const char* before, const char* after) override
    {
        const char* k = kind == Caption::Input ? "input" : kind == Caption::Output ? "output" : "scene";
        Add("caption", src, QString("%1 %2 %3>%4").arg(k).arg(index).arg(QString::fromLatin1(before), QString::fromLatin1(after)));
    }
    void SettingsSaved(const MxSource& src) override { Add("settings", src, ""); }
    void LockChanged(const MxSource& src, int output, bool locked) override
    {
        Add("lock", src, QString("%1 %2").arg(output).arg(locked ? "locked" : "free"));
    }

    // Waits until an event of kind was told and takes the first one of that kind.
    bool Take(const QString& kind, Event* out, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                for (int i = 0; i < m_events.size(); ++i) {
                    if (m_events[i].kind != kind) continue;
                    *out = m_events.takeAt(i);
                    return true;
                }
            }
            if (t.elapsed() > timeoutMs) return false;
            QTest::qWait(5);
        }
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
    }
    QList<Event> All()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

private:
    void Add(const char* kind, const MxSource& src, const QString& what)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.append(Event{kind, src.way, QString::fromStdString(src.peer), what});
    }
    std::mutex m_lock;
    QList<Event> m_events;
};

// "127.0.0.1:<port>" of a socket's own address: the peer the unit sees.
QString LocalName(int fd)
{
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return QString("127.0.0.1:%1").arg(ntohs(a.sin_port));
}

sockaddr_in Loopback(int port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads fd until what was read holds end (or the time is up).
QByteArray ReadUntil(int fd, const QByteArray& end, int timeoutMs = 5000)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!got.contains(end) && t.elapsed() < timeoutMs) {
        pollfd p = {fd, POLLIN, 0};
        if (MxPollRetry(&p, 1, 50) <= 0) continue;
        char buf[8192];
        const ssize_t n = MxReadRetry(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, int(n));
    }
    return got;
}

// A way in: sends one request and waits for its answer; names the peer it has.
struct Way {
    MxWayIn way;
    int fd = -1;
    bool own = true;
    QString peer;
    ~Way()
    {
        if (own && fd >= 0) close(fd);
    }
};

bool OpenTcp(Way& w, int port)
{
    w.fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(port);
    if (MxConnectRetry(w.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return false;
    w.peer = LocalName(w.fd);
    return true;
}

} // namespace

class TestWayIn : public QObject {
    Q_OBJECT

    std::unique_ptr<MxTestComm> m_owner;
    std::unique_ptr<MxNetwork> m_network;
    Recorder m_events;

    // The live map set to output j on input j by the unit itself, nothing recorded.
    void Reset()
    {
        g_mxComm->MxCmdAllToAll(MxUnitSource());
        m_events.Clear();
    }

    // Sends text on w as its protocol wants it and waits for the answer.
    QByteArray Ask(Way& w, const QByteArray& text, const QByteArray& answerEnd)
    {
        if (w.way == MxWayIn::Udp) {
            const sockaddr_in a = Loopback(4003);
            MxSendRetry(w.fd, text.constData(), size_t(text.size()), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        } else {
            MxWriteRetry(w.fd, text.constData(), size_t(text.size()));
        }
        return ReadUntil(w.fd, answerEnd);
    }

    bool OpenWay(MxWayIn way, Way& w)
    {
        w.way = way;
        switch (way) {
        case MxWayIn::Tcp: return OpenTcp(w, 5000);
        case MxWayIn::Router:
            if (!OpenTcp(w, 9990)) return false;
            return ReadUntil(w.fd, "END PRELUDE:\n\n").contains("END PRELUDE:\n\n");
        case MxWayIn::Udp: {
            w.fd = socket(AF_INET, SOCK_DGRAM, 0);
            const sockaddr_in any = Loopback(0);
            bind(w.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
            w.peer = LocalName(w.fd);
            return true;
        }
        case MxWayIn::Serial1:
        case MxWayIn::Serial2:
            w.own = false;
            w.fd = m_owner->Board().Master(way == MxWayIn::Serial1 ? MxSimRoot::Control0 : MxSimRoot::Control1);
            w.peer = way == MxWayIn::Serial1 ? "/dev/ttymxc3" : "/dev/ttymxc4";
            return w.fd >= 0;
        default: return false;
        }
    }

private slots:
    void initTestCase()
    {
        m_owner.reset(new MxTestComm);
        MxWriteIni(m_owner->Path("/home/app/config/setup.ini"), {QString("system/port=%1").arg(kPorts)});
        QVERIFY(m_owner->Start(true));
        g_mxComm->MxListenForEvents(&m_events);
        m_network.reset(new MxNetwork(*g_mxComm));
        QVERIFY(m_network->RouterListening());
        QVERIFY(m_network->LocalListening());
        m_network->Start();
    }
    void cleanupTestCase()
    {
        m_network.reset();
        m_owner.reset();
    }

    // One command per way in: the change is told once, with that way, the peer as
    // the unit sees it, and each output it changed with the input before and after.
    void routeChangeNamesItsWayIn_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answerEnd");
        QTest::addColumn<QString>("changes");
        const QByteArray ok = "OK.";
        QTest::newRow("tcp") << int(MxWayIn::Tcp) << QByteArray("5x2&7.") << ok << "2:2>5 7:7>5";
        QTest::newRow("udp") << int(MxWayIn::Udp) << QByteArray("3all.") << ok
                             << "1:1>3 2:2>3 4:4>3 5:5>3 6:6>3 7:7>3 8:8>3";
        QTest::newRow("router") << int(MxWayIn::Router) << QByteArray("VIDEO OUTPUT ROUTING:\n0 4\n5 1\n\n")
                                << QByteArray("ACK\n\n") << "1:1>5 6:6>2";
        QTest::newRow("serial1") << int(MxWayIn::Serial1) << QByteArray("0x4.") << ok << "4:4>-";
        QTest::newRow("serial2") << int(MxWayIn::Serial2) << QByteArray("8x1.") << ok << "1:1>8";
    }
    void routeChangeNamesItsWayIn()
    {
        QFETCH(int, way);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answerEnd);
        QFETCH(QString, changes);
        Reset();
        Way w;
        QVERIFY(OpenWay(MxWayIn(way), w));
        QVERIFY(Ask(w, command, answerEnd).contains(answerEnd));
        Event e;
        QVERIFY(m_events.Take("routes", &e));
        QCOMPARE(int(e.way), way);
        QCOMPARE(e.peer, w.peer);
        QCOMPARE(e.what, changes);
        // One change, told once; a repeat that changes nothing is not told.
        QVERIFY(Ask(w, command, answerEnd).contains(answerEnd));
        QCOMPARE(m_events.All().size(), 0);
    }

    // The local channel: the caller's process, or the web peer it names.
    void localRequestNamesItsCaller_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("way");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("changes");
        QTest::newRow("local") << "salvo 3:off 1:6" << int(MxWayIn::Local) << QString("pid %1").arg(getpid())
                               << "3:3>- 1:1>6";
        QTest::newRow("web") << "@web 192.0.2.7:51234/operator salvo 2:8" << int(MxWayIn::Web)
                             << "192.0.2.7:51234/operator"
                             << "2:2>8";
    }
    void localRequestNamesItsCaller()
    {
        QFETCH(QString, request);
        QFETCH(int, way);
        QFETCH(QString, peer);
        QFETCH(QString, changes);
        Reset();
        std::string reply;
        QVERIFY2(MxLocalRequest(request.toStdString(), &reply, 5000), reply.c_str());
        QCOMPARE(QByteArray(reply.c_str()), QByteArray("OK"));
        Event e;
        QVERIFY(m_events.Take("routes", &e));
        QCOMPARE(int(e.way), way);
        QCOMPARE(e.peer, peer);
        QCOMPARE(e.what, changes);
    }

    // The other kinds of change carry their source too.
    void storesAndLocksNameTheirWayIn()
    {
        Reset();
        Way tcp;
        QVERIFY(OpenWay(MxWayIn::Tcp, tcp));
        QVERIFY(Ask(tcp, "save3.", "OK.").endsWith("OK."));
        Event e;
        QVERIFY(m_events.Take("saved", &e));
        QCOMPARE(e.way, MxWayIn::Tcp);
        QCOMPARE(e.what, QString("3"));

        g_mxComm->MxCmdAllToNone(MxUnitSource());
        m_events.Clear();
        QVERIFY(Ask(tcp, "recall3.", "OK.").endsWith("OK."));
        QVERIFY(m_events.Take("routes", &e));
        QCOMPARE(e.what, QString("1:->1 2:->2 3:->3 4:->4 5:->5 6:->6 7:->7 8:->8"));
        QVERIFY(m_events.Take("recalled", &e));
        QCOMPARE(e.way, MxWayIn::Tcp);
        QCOMPARE(e.peer, tcp.peer);
        QCOMPARE(e.what, QString("3"));

        std::string reply;
        QVERIFY(MxLocalRequest("@web 192.0.2.9:443/installer scene-caption 2 Studio B", &reply, 5000));
        QVERIFY(m_events.Take("caption", &e));
        QCOMPARE(e.way, MxWayIn::Web);
        QCOMPARE(e.what, QString("scene 2 2>Studio B"));
        QVERIFY(MxLocalRequest("save-settings", &reply, 5000));
        QVERIFY(m_events.Take("settings", &e));
        QCOMPARE(e.way, MxWayIn::Local);

        Way router;
        QVERIFY(OpenWay(MxWayIn::Router, router));
        QVERIFY(Ask(router, "VIDEO OUTPUT LOCKS:\n2 O\n\n", "ACK\n\n").startsWith("ACK\n\n"));
        QVERIFY(m_events.Take("lock", &e));
        QCOMPARE(e.way, MxWayIn::Router);
        QCOMPARE(e.peer, router.peer);
        QCOMPARE(e.what, QString("2 locked"));
        // A salvo leaves a router client's lock alone: refused whole.
        QVERIFY(!MxLocalRequest("salvo 1:2 3:1", &reply, 5000));
        QCOMPARE(QByteArray(reply.c_str()), QByteArray("ERR output 3 locked"));
        QVERIFY(!m_events.Take("routes", &e, 0));
        QVERIFY(Ask(router, "OUTPUT LABELS:\n4 Booth\n\n", "\n\n").startsWith("ACK\n\n"));
        QVERIFY(m_events.Take("caption", &e));
        QCOMPARE(e.way, MxWayIn::Router);
        QCOMPARE(e.what, QString("output 4 5>Booth"));
    }

    // The touch pages and the panel call the engine without a source: their changes
    // are their thread's (main.cpp names the main thread the touch screen's).
    void callsWithoutSourceAreTheThreads()
    {
        Reset();
        static const MxSource touch{MxWayIn::Touch, {}};
        MxSetThreadSource(&touch);
        g_mxComm->MxCmdOneToOne(MX_ROUTE_NONE, 5);
        g_mxComm->SaveCaption();
        MxSetThreadSource(nullptr);
        g_mxComm->MxCmdOneToOne(2, 5);
        Event e;
        QVERIFY(m_events.Take("routes", &e));
        QCOMPARE(e.way, MxWayIn::Touch);
        QCOMPARE(e.what, QString("6:6>-"));
        QVERIFY(m_events.Take("routes", &e));
        QCOMPARE(e.way, MxWayIn::Unit);
        QCOMPARE(e.what, QString("6:->3"));
        QCOMPARE(m_events.All().size(), 0);  // captions unchanged: nothing to tell
    }

    // A request the channel does not serve goes to the handler registered for its
    // name; one that answers more than a line is refused.
    void registeredRequests()
    {
        MxAddLocalRequest("tstecho", [](const std::string& args) { return "OK echo " + args; });
        MxAddLocalRequest("tstlines", [](const std::string&) { return std::string("OK a\nb"); });
        const struct {
            const char* request;
            const char* reply;
            bool ok;
        } rows[] = {
            {"tstecho a b", "OK echo a b", true},
            {"tstlines", "ERR tstlines answered more than a line", false},
            {"nosuch", "ERR unknown request nosuch", false},
        };
        for (const auto& r : rows) {
            std::string reply;
            QCOMPARE(MxLocalRequest(r.request, &reply, 5000), r.ok);
            QCOMPARE(QByteArray(reply.c_str()), QByteArray(r.reply));
        }
        MxAddLocalRequest("tstecho", nullptr);
        std::string reply;
        QVERIFY(!MxLocalRequest("tstecho", &reply, 5000));
        QCOMPARE(QByteArray(reply.c_str()), QByteArray("ERR unknown request tstecho"));
        MxAddLocalRequest("tstlines", nullptr);
    }
};

QTEST_MAIN(TestWayIn)
#include "tst_wayin.moc"
