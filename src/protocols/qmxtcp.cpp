#include "qmxtcp.h"
#include "core/qmxcomm.h"
#include "platform/mxos.h"

#include <cerrno>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

class QMxTcp::Client final : public MxNetSession, public MxEventLoop::Watcher {
public:
    Client(QMxTcp& tcp, int fd) : MxNetSession(tcp.m_loop, tcp.m_unit), m_tcp(tcp), m_fd(fd) {}
    ~Client() override { MxOsClose(m_fd); }

    int Fd() const { return m_fd; }
    bool Dead() const { return m_dead; }
    size_t Unsent() const { return m_out.size() - m_sent; }
    size_t Holds() const { return Unsent() + HeldBytes(); }
    size_t accounted = 0;
    uint32_t interest = 0;

    void OnEvents(uint32_t events) override
    {
        if (events & EPOLLOUT) Flush();
        if (!m_dead && (events & EPOLLIN)) ReadOnce();
        if (!m_dead && (events & (EPOLLERR | EPOLLHUP)) && !(events & EPOLLIN)) m_dead = true;
        Drive();
    }

    // Interprets what it holds, then watches for what it waits on; closes itself
    // when the peer is gone.
    void Drive()
    {
        if (!m_dead) Run();
        if (m_dead) {
            m_tcp.Close(this);
            return;
        }
        m_tcp.Account(this);
        if (m_dead) return;  // dropped for holding too much
        uint32_t want = 0;
        if (!Holding()) want |= EPOLLIN;
        if (Unsent()) want |= EPOLLOUT;
        if (want != interest) {
            interest = want;
            m_tcp.m_loop.Change(m_fd, want, this);
        }
    }

    void Drop() { m_dead = true; }

protected:
    void Reply(const char* data, int size) override
    {
        if (m_dead) return;
        if (Unsent() == 0) {
            ssize_t n = send(m_fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == size) return;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                m_dead = true;  // the peer is gone
                return;
            }
            if (n > 0) {
                data += n;
                size -= int(n);
            }
            m_out.clear();
            m_sent = 0;
        }
        m_out.append(data, size_t(size));
    }

    bool Backlogged() const override { return m_dead || Unsent() > kReplyBacklog; }
    void Settled() override { Drive(); }

private:
    void ReadOnce()
    {
        static thread_local char buf[kReadBuffer];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            Add(std::string(buf, size_t(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            m_dead = true;
        }
    }

    void Flush()
    {
        while (Unsent()) {
            ssize_t n = send(m_fd, m_out.data() + m_sent, Unsent(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                m_sent += size_t(n);
            } else {
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) m_dead = true;
                break;
            }
        }
        if (Unsent() == 0) {
            std::string().swap(m_out);  // a client that caught up holds nothing
            m_sent = 0;
        } else if (m_sent > (1u << 16) && m_sent * 2 > m_out.size()) {
            m_out.erase(0, m_sent);
            m_sent = 0;
        }
    }

    QMxTcp& m_tcp;
    int m_fd;
    bool m_dead = false;
    std::string m_out;
    size_t m_sent = 0;
};

QMxTcp::QMxTcp(MxEventLoop& loop, uint16_t port, int maxClients) : QMxTcp(loop, port, maxClients, *g_mxComm)
{
}

QMxTcp::QMxTcp(MxEventLoop& loop, uint16_t port, int maxClients, MxUnit& unit)
    : m_loop(loop),
      m_unit(unit),
      m_listener(loop, port, maxClients, [this](int fd) { Accept(fd); }, [this] { return int(m_clients.size()); })
{
}

QMxTcp::~QMxTcp()
{
    for (Client* c : m_clients) {
        m_loop.Unwatch(c->Fd());
        delete c;
    }
}

void QMxTcp::Accept(int fd)
{
    // The kernel's share of a client's unsent replies is bounded too, so that a
    // client that does not read is found behind (and costs no more work) after
    // about kSocketBuffer + kReplyBacklog of replies.
    int bytes = kSocketBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    auto* c = new Client(*this, fd);
    c->interest = EPOLLIN;
    if (!m_loop.Watch(fd, EPOLLIN, c)) {
        delete c;
        return;
    }
    m_clients.insert(c);
}

void QMxTcp::Close(Client* c)
{
    if (!m_clients.erase(c)) return;
    m_held -= std::min(m_held, c->accounted);
    m_loop.Unwatch(c->Fd());
    m_loop.Retire(c);
}

void QMxTcp::Account(Client* c)
{
    const size_t now = c->Holds();
    m_held = m_held - std::min(m_held, c->accounted) + now;
    c->accounted = now;
    while (m_held > kAllClientsBytes) {
        Client* worst = nullptr;
        for (Client* k : m_clients)
            if (!worst || k->Holds() > worst->Holds()) worst = k;
        if (!worst) break;
        worst->Drop();
        Close(worst);
    }
}
