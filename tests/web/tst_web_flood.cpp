// mxweb under connection floods, against the real unit: a thousand idle connections
// and two hundred that send their header a byte at a time leave room for an
// operator; a page that never reads its socket holds up no other page and no
// change, and is dropped.
#include "mxwebfixture.h"

#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A server that gives each connection a thread serves the operator only after it
// waited out the idle ones before it (about 10 s each): 5 s is far from both.
constexpr int kAnswerMs = 5000;

// A connection from 127.0.0.<host> (all of 127/8 reaches lo); rcvbuf > 0 sets the
// receive buffer before connecting.
int ConnectFrom(int host, int rcvbuf = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(host - 1));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    a.sin_port = htons(kMxWebTestPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const QByteArray& bytes)
{
    for (int done = 0; done < bytes.size();) {
        const ssize_t n = send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += int(n);
    }
    return true;
}

// Waits up to ms for fd readable: the bytes read (empty at the end of the stream,
// after a reset, or when nothing came); *ended tells the stream ended.
QByteArray ReadSome(int fd, int ms, bool* ended)
{
    pollfd p = {fd, POLLIN, 0};
    *ended = false;
    if (poll(&p, 1, ms) <= 0) return QByteArray();
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    *ended = n <= 0;
    return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
}

// The answer header of a request on a new connection from 127.0.0.1, within ms.
QByteArray Ask(const QByteArray& request, int ms)
{
    const int fd = ConnectFrom(1);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    bool ended = false;
    if (fd >= 0 && SendAll(fd, request))
        while (!got.contains("\r\n\r\n") && !ended && t.elapsed() < ms)
            got += ReadSome(fd, ms - int(t.elapsed()), &ended);
    if (fd >= 0) close(fd);
    return got;
}

const QByteArray kState = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n";

class Sockets {
public:
    ~Sockets()
    {
        for (int fd : fds) close(fd);
    }
    std::vector<int> fds;
};

} // namespace

class TestWebFlood : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void idleAndSlowConnections();
    void pageThatNeverReads();

private:
    MxTestUnit m_unit;
    MxWebProcess m_web;
};

void TestWebFlood::initTestCase()
{
    // More descriptors than the floods take.
    rlimit files{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    QVERIFY2(files.rlim_cur >= 2000, "the floods need 2000 descriptors");
    // 160 ports with captions of 30 characters: each caption change's message holds
    // every caption, some 10 KB.
    m_unit.SetSetup({"system/port=160", "web/port=" + QString::number(kMxWebTestPort)});
    QStringList captions;
    for (int k = 1; k <= 160; ++k) {
        const QString n = QString::number(k);
        captions << "caption/input" + n + "=" + QString("Input %1").arg(k).leftJustified(30, '.')
                 << "caption/output" + n + "=" + QString("Output %1").arg(k).leftJustified(30, '.');
    }
    MxWriteIni(m_unit.Path("/home/app/config/caption.ini"), captions);
    QVERIFY(m_unit.Start());
    QVERIFY(m_web.Start(m_unit.Path("")));
}

void TestWebFlood::cleanupTestCase()
{
    m_web.Stop();
    QVERIFY2(!m_web.Output().contains("ERROR"), m_web.Output().constData());
}

void TestWebFlood::idleAndSlowConnections()
{
    Sockets idle, slow;
    // From 100 addresses other than the operator's, 10 each: idle ones send nothing.
    for (int i = 0; i < 1000; ++i) {
        const int fd = ConnectFrom(2 + i % 100);
        QVERIFY(fd >= 0);
        idle.fds.push_back(fd);
    }
    for (int i = 0; i < 200; ++i) {
        const int fd = ConnectFrom(102 + i % 20);
        QVERIFY(fd >= 0);
        slow.fds.push_back(fd);
    }
    // The slow ones send a byte of their header every 200 ms, never its end.
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        const QByteArray header = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Padding: " + QByteArray(4000, 'x');
        for (int at = 0; !stop && at < header.size(); ++at) {
            for (int fd : slow.fds) send(fd, header.constData() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int t = 0; t < 20 && !stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // A new operator: the state, and a page with its whole state.
    for (int i = 0; i < 5; ++i) {
        const QByteArray answer = Ask(kState, kAnswerMs);
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), qPrintable(QString("request %1: %2").arg(i + 1).arg(answer.constData())));
    }
    MxWebSocket page;
    QVERIFY(page.Open());
    QVERIFY(page.Next(kAnswerMs).value("type") == QJsonValue("state"));
    // And a change reaches that page and the matrix board.
    const int input = page.State().value("routes").toArray().at(0).toInt() % 4 + 1;
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":)" + QByteArray::number(input) + "}]}").status,
             200);
    QVERIFY(page.WaitUntil([&](const QJsonObject& s) { return s.value("routes").toArray().at(0).toInt() == input; },
                           kAnswerMs));
    stop = true;
    dribble.join();
}

void TestWebFlood::pageThatNeverReads()
{
    // A page with a tiny receive buffer that stops reading after its handshake.
    Sockets stuck;
    stuck.fds.push_back(ConnectFrom(50, 1024));
    const int fd = stuck.fds.front();
    QVERIFY(fd >= 0);
    QVERIFY(SendAll(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    bool ended = false;
    QByteArray handshake;
    QElapsedTimer t;
    t.start();
    while (!handshake.contains("\r\n\r\n") && !ended && t.elapsed() < 10000) handshake += ReadSome(fd, 1000, &ended);
    QVERIFY2(handshake.startsWith("HTTP/1.1 101"), handshake.constData());

    MxWebSocket a, b;
    QVERIFY(a.Open());
    QVERIFY(b.Open());
    QVERIFY(!a.Next(10000).isEmpty());
    QVERIFY(!b.Next(10000).isEmpty());
    // Each change must reach both healthy pages before the next is made: none is
    // lost or held behind the stuck page. 300 changes are some 3 MB for it, more than
    // its socket (even a socket left to grow) and its queue hold.
    auto caption = [](int i) { return QString("Change %1").arg(i); };
    for (int i = 1; i <= 300; ++i) {
        const MxHttpReply r = MxHttp("PUT", "/api/captions",
                                     R"({"kind":"input","number":1,"text":")" + caption(i).toLatin1() + R"("})");
        QVERIFY2(r.status == 200, qPrintable(QString("change %1: %2").arg(i).arg(r.status)));
        for (MxWebSocket* page : {&a, &b})
            QVERIFY2(page->WaitUntil([&](const QJsonObject& s) {
                return s.value("captions").toObject().value("inputs").toArray().at(0).toString() == caption(i);
            }, kAnswerMs),
                     qPrintable(QString("change %1").arg(i)));
    }
    // The stuck page was dropped: its stream ends (what came before it is read
    // first). Well within the 30 s after which a quiet page is closed anyway.
    t.restart();
    while (!ended && t.elapsed() < 10000) ReadSome(fd, 1000, &ended);
    QVERIFY2(ended, "the page that never reads is still open");
    // A new page still gets the whole state.
    MxWebSocket fresh;
    QVERIFY(fresh.Open());
    QCOMPARE(fresh.Next(kAnswerMs).value("captions").toObject().value("inputs").toArray().at(0).toString(), caption(300));
}

QTEST_GUILESS_MAIN(TestWebFlood)
#include "tst_web_flood.moc"
