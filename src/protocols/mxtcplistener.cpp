/*
 * Accepts TCP connections on the event loop and hands each descriptor to a callback, which owns it
 * from then on. It stops watching the port for a while when the system runs out of descriptors or
 * memory.
 */
#include "mxtcplistener.h"
#include "platform/mxos.h"
#include "mxsockets.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

MxTcpListener::MxTcpListener(MxEventLoop& loop, uint16_t port, int maxClients, std::function<void(int)> onAccept,
                             std::function<int()> clients)
    : m_loop(loop), m_maxClients(maxClients), m_onAccept(std::move(onAccept)), m_clients(std::move(clients))
{
    m_fd = MxListenTcp(port);
    // The object stays usable without a socket: the error is kept and the destructor skips the
    // closing.
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    m_watched = m_loop.Watch(m_fd, EPOLLIN, this);
}

MxTcpListener::~MxTcpListener()
{
    // The timer's callback uses this object, so it must not outlive it.
    m_loop.Cancel(m_timer);
    if (m_fd < 0) return;
    if (m_watched) m_loop.Unwatch(m_fd);
    MxOsClose(m_fd);
}

void MxTcpListener::OnEvents(uint32_t)
{
    // A few per wake-up, so that a storm of connections does not hold up the others.
    for (int k = 0; k < 16 && m_watched; ++k) {
        const int fd = MxAcceptTcp(m_fd);
        if (fd < 0) {
            // The connection is still pending, so staying watched would wake the loop again and
            // again.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) Pause();
            return;
        }
        // Accepting and closing at once tells the client, instead of leaving it in the backlog.
        if (m_clients() >= m_maxClients) {
            MxOsClose(fd);
            continue;
        }
        m_onAccept(fd);
    }
}

// The connection waits in the backlog meanwhile.
void MxTcpListener::Pause()
{
    m_loop.Unwatch(m_fd);
    m_watched = false;
    m_timer = m_loop.After(kPauseMs, [this] {
        m_timer = 0;
        m_watched = m_loop.Watch(m_fd, EPOLLIN, this);
    });
}
