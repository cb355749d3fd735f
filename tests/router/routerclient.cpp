/*
 * Gives the tests a blocking TCP client whose waits also run the Qt event loop, so a server living
 * in the same process can answer. Open makes the socket, Send writes to it, and Fill is the one
 * place that reads, appending to m_buf. Next, Prelude and Drain cut their results from that
 * buffer, so bytes one of them leaves behind go to the next call. Once Fill meets the end of the
 * stream, m_closed stops further reads until a new Open succeeds.
 */
#include "routerclient.h"
#include "mxretry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RouterClient::~RouterClient()
{
    Close();
}

bool RouterClient::Connect(int port, int receiveBuffer)
{
    return Open(port, receiveBuffer, nullptr);
}

bool RouterClient::ConnectFrom(const char* source, int port)
{
    return Open(port, 0, source);
}

bool RouterClient::Open(int port, int receiveBuffer, const char* source)
{
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    // Must come before the connect: the TCP window scale is settled in the handshake.
    if (receiveBuffer > 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source) {
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        // The source port stays 0, so the kernel picks a free one.
        if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            Close();
            return false;
        }
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (MxConnectRetry(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Close();
        return false;
    }
    // Drops what an earlier connection left, so one object can reconnect.
    m_closed = false;
    m_buf.clear();
    return true;
}

void RouterClient::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void RouterClient::Send(const QByteArray& bytes)
{
    int off = 0;
    while (m_fd >= 0 && off < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has reset would kill the test
        // with SIGPIPE.
        ssize_t n = MxSendRetry(m_fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
        if (n <= 0) return;
        off += int(n);
    }
}

// Waits up to timeoutMs for bytes and appends them; false when none came.
bool RouterClient::Fill(int timeoutMs)
{
    if (m_fd < 0 || m_closed) return false;
    // Short polls with the event loop run between them, so that a server in this
    // same process is served while the client waits.
    QElapsedTimer t;
    t.start();
    pollfd p = {m_fd, POLLIN, 0};
    for (;;) {
        QCoreApplication::processEvents();
        int left = int(timeoutMs - t.elapsed());
        // Polls at least once even with timeoutMs 0, and for at most 5 ms, so the event loop is
        // never kept waiting long.
        if (MxPollRetry(&p, 1, left < 0 ? 0 : (left > 5 ? 5 : left)) > 0) break;
        if (left <= 0) return false;
    }
    char buf[65536];
    ssize_t n = MxRecvRetry(m_fd, buf, sizeof buf, 0);
    // 0 is an orderly end, a negative value an error such as a reset; both count as closed.
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_buf.append(buf, int(n));
    return true;
}

QByteArray RouterClient::Next(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Searched before the time check, so a block already buffered is returned even with
        // timeoutMs 0. With "ACK\n\nNAK\n\n" end is 3: five bytes are taken and "NAK\n\n" stays
        // for the next call.
        int end = m_buf.indexOf("\n\n");
        if (end >= 0) {
            QByteArray block = m_buf.left(end + 2);
            m_buf.remove(0, end + 2);
            return block;
        }
        int left = int(timeoutMs - t.elapsed());
        if (left <= 0) return QByteArray();
        Fill(left > 20 ? 20 : left);
        if (m_closed) return QByteArray();
    }
}

QByteArray RouterClient::Prelude(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    const QByteArray end = "END PRELUDE:\n\n";
    while (!m_buf.contains(end) && t.elapsed() < timeoutMs && !m_closed) Fill(20);
    int at = m_buf.indexOf(end);
    // An incomplete prelude stays in m_buf, where Drain can still fetch it.
    if (at < 0) return QByteArray();
    QByteArray prelude = m_buf.left(at + end.size());
    m_buf.remove(0, at + end.size());
    return prelude;
}

QByteArray RouterClient::Drain(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !m_closed) Fill(int(ms - t.elapsed()) > 20 ? 20 : 1);
    QByteArray all = m_buf;
    m_buf.clear();
    return all;
}

bool RouterClient::ResetWhileNotReading(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    pollfd p = {m_fd, 0, 0};  // only errors and hang-ups are reported
    while (t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents();
        if (MxPollRetry(&p, 1, 5) > 0 && (p.revents & (POLLERR | POLLHUP))) return true;
    }
    return false;
}

// Reads and discards until the stream ends, so unread blocks are lost. With timeoutMs 0 it reads
// nothing and only reports a close already seen.
bool RouterClient::ClosedByPeer(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!m_closed && t.elapsed() < timeoutMs) {
        Fill(20);
        m_buf.clear();  // the backlog itself is of no interest here
    }
    return m_closed;
}
