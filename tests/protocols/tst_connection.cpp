// The connection every TCP endpoint of the network thread uses, against a real
// loopback peer with small socket buffers, so that the kernel takes little and the
// connection's own buffer and cap do the work.
#include "platform/mxeventloop.h"
#include "protocols/mxconnection.h"

#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSmallBuffer = 8 * 1024;

// What the handler saw; it outlives the handler, which goes with its connection.
struct Seen {
    std::string in;
    int serviced = 0;
    int servicedDead = 0;  // wake-ups that found the connection dead
};

class Recorder final : public MxConnection::Handler {
public:
    Recorder(Seen& seen, MxConnection& conn) : m_seen(seen), m_conn(conn) {}
    void Received(const char* data, size_t size) override { m_seen.in.append(data, size); }
    // As an owner does: a dead connection is retired at once.
    void Serviced() override
    {
        ++m_seen.serviced;
        if (!m_conn.Dead()) return;
        ++m_seen.servicedDead;
        m_conn.Retire();
    }

private:
    Seen& m_seen;
    MxConnection& m_conn;
};

// A connected loopback pair: the unit's end non-blocking, as accepted, and the peer's.
struct Pair {
    int unit = -1;
    int peer = -1;
};

Pair Connect()
{
    Pair p;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return p;
    int bytes = kSmallBuffer;
    p.peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    setsockopt(p.peer, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    if (::connect(p.peer, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        p.unit = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        setsockopt(p.unit, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        setsockopt(p.unit, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    fcntl(p.peer, F_SETFL, fcntl(p.peer, F_GETFL) | O_NONBLOCK);
    close(listener);
    return p;
}

// Numbered lines of varying length, so that a lost, doubled or swapped piece shows.
std::string Lines(int from, int count)
{
    std::string s;
    for (int k = from; k < from + count; ++k) {
        s += std::to_string(k);
        s.append(size_t(k % 97), char('a' + k % 26));
        s += '\n';
    }
    return s;
}

// What the peer can read within ms (at most max bytes); false at the end of the stream.
bool PeerRead(int fd, std::string& got, int ms, size_t max = 1 << 20)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[64 * 1024];
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, max), 0);
    if (n > 0) got.append(buf, size_t(n));
    return n != 0;
}

MxConnection* Make(MxEventLoop& loop, int fd, size_t cap, Seen& seen)
{
    auto* c = new MxConnection(loop, fd, cap);
    c->SetHandler(std::unique_ptr<MxConnection::Handler>(new Recorder(seen, *c)));
    return c->Start() ? c : nullptr;
}

} // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void outputOverTheCapCloses();
    void slowPeerGetsEveryByteInOrder();
    void peerLeavingMidWriteEndsIt_data();
    void peerLeavingMidWriteEndsIt();
};

// The peer reads nothing: the connection dies on the Send that takes its waiting
// output over the cap, not before; what the kernel had by then reaches the peer in
// order, and then the end of the stream.
void TestConnection::outputOverTheCapCloses()
{
    MxEventLoop loop;
    const Pair p = Connect();
    QVERIFY(p.unit >= 0 && p.peer >= 0);
    Seen seen;
    constexpr size_t kCap = 64 * 1024;
    MxConnection* c = Make(loop, p.unit, kCap, seen);
    QVERIFY(c);

    std::string all;
    int k = 0;
    while (!c->Dead() && k < 100000) {
        const std::string line = Lines(k++, 1);
        const size_t before = c->Unsent();
        c->Send(line);
        all += line;
        if (c->Dead()) {
            QVERIFY2(before + line.size() > kCap, "died under the cap");
        } else {
            QVERIFY(c->Unsent() <= kCap);
        }
    }
    QVERIFY(c->Dead());
    const size_t left = c->Unsent();
    c->Send("more");
    QCOMPARE(c->Unsent(), left);  // a dead connection takes nothing

    c->Retire();  // as its owner does on seeing Dead()

    std::string got;
    bool open = true;
    QElapsedTimer t;
    t.start();
    while (open && t.elapsed() < 5000) open = PeerRead(p.peer, got, 100);
    QVERIFY2(!open, "the peer never saw the end of the stream");
    QVERIFY(!got.empty());
    QVERIFY(got.size() < all.size());
    QVERIFY(all.compare(0, got.size(), got) == 0);
    loop.RunOnce(0);  // deletes the retired connection
    close(p.peer);
}

// A peer that takes 2 KiB at a time while more is sent meanwhile: every byte arrives,
// once and in order, and the bytes it sends reach the handler in order too. Once all
// is out the connection no longer wakes for room to write.
void TestConnection::slowPeerGetsEveryByteInOrder()
{
    MxEventLoop loop;
    const Pair p = Connect();
    QVERIFY(p.unit >= 0 && p.peer >= 0);
    Seen seen;
    MxConnection* c = Make(loop, p.unit, MxConnection::kNoCap, seen);
    QVERIFY(c);

    std::string expected = Lines(0, 20000);
    c->Send(expected);
    QVERIFY2(c->Unsent() > 256 * 1024, "the kernel took it all: nothing was buffered");

    const std::string toUnit = Lines(0, 5000);
    size_t written = 0;
    std::string got;
    int next = 20000;
    QElapsedTimer t;
    t.start();
    for (int round = 0; (got.size() < expected.size() || seen.in.size() < toUnit.size()) && t.elapsed() < 30000;
         ++round) {
        loop.RunOnce(0);
        if (round % 8 == 0 && next < 24000) {  // more, behind what waits
            const std::string line = Lines(next++, 1);
            c->Send(line);
            expected += line;
        }
        if (written < toUnit.size()) {
            const ssize_t n = send(p.peer, toUnit.data() + written, std::min<size_t>(1500, toUnit.size() - written),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) written += size_t(n);
        }
        QVERIFY(PeerRead(p.peer, got, 5, 2048));
    }
    QVERIFY(!c->Dead());
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QCOMPARE(seen.in.size(), toUnit.size());
    QVERIFY(seen.in == toUnit);
    QCOMPARE(c->Unsent(), size_t(0));

    const int wakeups = seen.serviced;
    loop.RunOnce(100);  // absence is the point: a socket still watched for room would wake it
    QCOMPARE(seen.serviced, wakeups);
    c->Retire();
    loop.RunOnce(0);
    close(p.peer);
}

void TestConnection::peerLeavingMidWriteEndsIt_data()
{
    QTest::addColumn<bool>("reading");
    QTest::newRow("reading") << true;
    QTest::newRow("not reading") << false;  // a TCP 5000 client with input held back
}

// The peer reads a little and closes with output still waiting: the connection is
// dead after a wake-up or two (no SIGPIPE, no loop on a socket that cannot be
// written), and its owner retires it.
void TestConnection::peerLeavingMidWriteEndsIt()
{
    QFETCH(bool, reading);
    MxEventLoop loop;
    const Pair p = Connect();
    QVERIFY(p.unit >= 0 && p.peer >= 0);
    Seen seen;
    MxConnection* c = Make(loop, p.unit, MxConnection::kNoCap, seen);
    QVERIFY(c);
    c->SetReading(reading);
    c->Send(Lines(0, 20000));
    QVERIFY(c->Unsent() > 0);
    loop.RunOnce(0);

    std::string got;
    QVERIFY(PeerRead(p.peer, got, 1000, 1000));
    QVERIFY(!got.empty());
    close(p.peer);  // with unread bytes: the kernel resets the connection

    QElapsedTimer t;
    t.start();
    while (seen.servicedDead == 0 && t.elapsed() < 5000) loop.RunOnce(100);
    QCOMPARE(seen.servicedDead, 1);
    QVERIFY2(seen.serviced <= 4, qPrintable(QString("%1 wake-ups").arg(seen.serviced)));
    loop.RunOnce(0);  // deletes it
}

QTEST_APPLESS_MAIN(TestConnection)
#include "tst_connection.moc"
