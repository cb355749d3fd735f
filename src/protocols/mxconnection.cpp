#include "mxconnection.h"
#include "platform/mxos.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace {

bool Transient(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK;
}

// A peer that left is no signal (MxOsSend tries a send a signal cut short again).
ssize_t SendSome(int fd, const char* data, size_t size)
{
    return MxOsSend(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

MxConnection::MxConnection(MxEventLoop& loop, int fd, size_t cap) : m_loop(loop), m_fd(fd), m_cap(cap)
{
}

MxConnection::~MxConnection()
{
    m_handler.reset();  // it may still cancel timers of the loop; the socket goes after it
    Close();
}

bool MxConnection::Start()
{
    m_interest = EPOLLIN;
    m_watched = m_loop.Watch(m_fd, m_interest, this);
    return m_watched;
}

void MxConnection::Close()
{
    if (m_fd < 0) return;
    if (m_watched) m_loop.Unwatch(m_fd);
    m_watched = false;
    MxOsClose(m_fd);
    m_fd = -1;
    m_dead = true;
}

void MxConnection::Retire()
{
    if (m_retired) return;
    m_retired = true;
    // Closed at once, so that a descriptor number the next accept reuses is never
    // unwatched by this one's late deletion.
    Close();
    m_loop.Retire(this);
}

void MxConnection::OnEvents(uint32_t events)
{
    if (events & EPOLLOUT) Flush();
    if (!m_dead && (events & EPOLLIN)) ReadOnce();
    else if (events & (EPOLLERR | EPOLLHUP)) m_dead = true;
    if (m_handler) m_handler->Serviced();
}

void MxConnection::ReadOnce()
{
    static thread_local char buf[kReadBuffer];
    const ssize_t n = MxOsRecv(m_fd, buf, sizeof buf, 0);
    if (n > 0) {
        if (m_handler) m_handler->Received(buf, size_t(n));
    } else if (n == 0 || !Transient(errno)) {
        m_dead = true;
    }
}

void MxConnection::Send(const char* data, size_t size)
{
    if (m_dead || size == 0) return;
    if (Unsent() == 0) {
        const ssize_t n = SendSome(m_fd, data, size);
        if (n == ssize_t(size)) return;
        if (n < 0 && !Transient(errno)) {
            m_dead = true;  // the peer is gone
            return;
        }
        if (n > 0) {
            data += n;
            size -= size_t(n);
        }
        m_out.clear();
        m_sent = 0;
    }
    m_out.append(data, size);
    if (Unsent() > m_cap) {
        m_dead = true;  // a peer that stopped reading
        return;
    }
    Rewatch();
}

void MxConnection::Flush()
{
    if (m_dead) return;
    while (Unsent()) {
        const ssize_t n = SendSome(m_fd, m_out.data() + m_sent, Unsent());
        if (n <= 0) {
            if (n < 0 && !Transient(errno)) m_dead = true;
            break;
        }
        m_sent += size_t(n);
    }
    if (Unsent() == 0) {
        std::string().swap(m_out);  // a peer that caught up holds nothing
        m_sent = 0;
    } else if (m_sent > (1u << 16) && m_sent * 2 > m_out.size()) {
        m_out.erase(0, m_sent);
        m_sent = 0;
    }
    if (!m_dead) Rewatch();
}

void MxConnection::SetReading(bool on)
{
    if (on == m_reading) return;
    m_reading = on;
    if (!m_dead) Rewatch();
}

// Level-triggered: input while reading, room to write while output waits.
void MxConnection::Rewatch()
{
    const uint32_t want = (m_reading ? uint32_t(EPOLLIN) : 0u) | (Unsent() ? uint32_t(EPOLLOUT) : 0u);
    if (want == m_interest || !m_watched) return;
    m_interest = want;
    m_loop.Change(m_fd, want, this);
}
