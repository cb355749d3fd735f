#include "qmxudp.h"
#include "mxsockets.h"
#include "platform/mxos.h"

#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

class QMxUdp::Sender final : public MxNetSession {
public:
    Sender(QMxUdp& udp, Key key, int fd, const sockaddr_in& to)
        : MxNetSession(udp.m_loop, udp.m_unit, MxSource{MxWayIn::Udp, MxPeerText(to)}),
          key(key), m_udp(udp), m_fd(fd), m_to(to) {}
    const Key key;
    size_t accounted = 0;

protected:
    void Reply(const char* data, int size) override
    {
        MxOsSend(m_fd, data, size_t(size), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to);
    }
    void Settled() override { m_udp.Settle(this); }

private:
    QMxUdp& m_udp;
    int m_fd;
    sockaddr_in m_to;
};

QMxUdp::QMxUdp(MxEventLoop& loop, MxUnit& unit) : m_loop(loop), m_unit(unit)
{
    for (int i = 0; i < kSockets; ++i) {
        Socket& s = m_sockets[i];
        s.udp = this;
        s.fd = MxBindUdp(uint16_t(kFirstPort + i));  // a taken port stays silent
        if (s.fd >= 0) m_loop.Watch(s.fd, EPOLLIN, &s);
    }
}

QMxUdp::~QMxUdp()
{
    m_waiting.clear();
    for (Socket& s : m_sockets) {
        if (s.fd < 0) continue;
        m_loop.Unwatch(s.fd);
        MxOsClose(s.fd);
    }
}

// A few datagrams per wake-up and socket, so that a flood on one socket does not
// hold up the others.
void QMxUdp::Receive(Socket& s)
{
    static thread_local char buf[65536];
    for (int k = 0; k < 32; ++k) {
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = MxOsRecv(s.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        Handle(s, from, buf, int(n));
    }
}

void QMxUdp::Handle(Socket& s, const sockaddr_in& from, const char* data, int size)
{
    const Key key{(uint64_t(from.sin_addr.s_addr) << 16) | from.sin_port, s.fd};
    auto it = m_waiting.find(key);
    if (it != m_waiting.end()) {
        Sender* w = it->second.get();
        if (w->HeldBytes() + size_t(size) > kSenderBytes || m_held + size_t(size) > kAllSendersBytes) return;
        w->Add(std::string(data, size_t(size)), ReplyBudget(size), kReplyOverhead);
        w->Run();
        Settle(w);
        return;
    }
    auto sender = std::make_unique<Sender>(*this, key, s.fd, from);
    sender->Add(std::string(data, size_t(size)), ReplyBudget(size), kReplyOverhead);
    sender->Run();
    if (!sender->Holding()) return;
    if (m_waiting.size() >= kMaxWaitingSenders) return;  // its recall still loads its splice layout
    Sender* w = sender.get();
    m_waiting.emplace(key, std::move(sender));
    Settle(w);
}

// Keeps the count of what waiting senders hold; a sender with nothing left to wait
// for is forgotten.
void QMxUdp::Settle(Sender* s)
{
    m_held = m_held - std::min(m_held, s->accounted) + s->HeldBytes();
    s->accounted = s->HeldBytes();
    if (s->Holding()) return;
    m_held -= std::min(m_held, s->accounted);
    auto it = m_waiting.find(s->key);
    if (it == m_waiting.end() || it->second.get() != s) return;
    // Not from inside its own handler: the timer that called Settled is still on it.
    std::unique_ptr<Sender> done = std::move(it->second);
    m_waiting.erase(it);
    m_loop.After(0, [keep = std::shared_ptr<Sender>(std::move(done))] {});
}
