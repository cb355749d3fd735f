/*
 * Carries the chosen control port's bytes from the thread that reads them to the event loop. Feed
 * collects them under the lock and posts Deliver, which takes the whole batch to the server; calls
 * for the other port go straight to the text protocol.
 */
#include "mxswp08serial.h"
#include "mxswp08server.h"

#include "core/mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxeventloop.h"

#include <QSettings>

int MxSwp08SerialSetting()
{
    const QString v = MxIniText(MxIniFile(MX_PATH_SETUP, MxIniFile::Read).Ini().value("swp08/serial")).trimmed();
    if (v == MX_PATH_CONTROL0) return 0;
    if (v == MX_PATH_CONTROL1) return 1;
    return -1;
}

void MxSwp08Ports::Attach(MxEventLoop* loop, MxSwp08Server* server)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_loop = loop;
    m_server = server;
    m_pending.clear();
    m_posted = false;
    if (server && m_line >= 0) {
        const int port = m_port, fd = m_line;
        // The empty batch makes the server enrol the port as a client before it has sent anything.
        loop->Post([server, port, fd] { server->SerialReceived(port, fd, QByteArray()); });
    }
}

int MxSwp08Ports::Feed(int port, int fd, unsigned char b)
{
    if (port != m_port) return m_text.Feed(port, fd, b);
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_server || m_pending.size() >= kMaxPending) return 0;
    m_pending += char(b);
    m_fd = fd;
    // One hand-over for all the bytes that come before the loop takes them.
    if (!m_posted) {
        m_posted = true;
        m_loop->Post([this] { Deliver(); });
    }
    return 0;
}

// On the loop's thread.
void MxSwp08Ports::Deliver()
{
    QByteArray bytes;
    int fd;
    MxSwp08Server* server;
    const int port = m_port;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Cleared under the same lock as the swap, so a byte arriving afterwards posts a new
        // hand-over. The server is called with the lock released, which keeps Feed from waiting on
        // it.
        m_posted = false;
        bytes.swap(m_pending);
        fd = m_fd;
        server = m_server;
    }
    if (server && !bytes.isEmpty()) server->SerialReceived(port, fd, bytes);
}

bool MxSwp08Ports::NextIsRecall(int port, const unsigned char* held, int len) const
{
    return port != m_port && m_text.NextIsRecall(port, held, len);
}

void MxSwp08Ports::RecallOver(int port, int fd)
{
    if (port != m_port) m_text.RecallOver(port, fd);
}
