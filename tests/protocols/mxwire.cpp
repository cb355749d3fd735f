/*
 * Gives a protocol test one descriptor to talk to the unit, whatever the transport. The
 * constructor borrows a control port from the unit or opens a loopback socket and marks it as
 * owned. Send, Read and ReadFor then work on that descriptor, and the destructor closes it only
 * when owned.
 */
#include "mxwire.h"
#include "mxretry.h"
#include "mxtestunit.h"

#include <QElapsedTimer>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

// Tries at least once, even with a zero timeout, and takes a new socket for each attempt. The
// buffers are set before connecting because TCP settles its window scaling in the handshake.
int MxWire::ConnectTcp(int port, int timeoutMs, int bufferBytes)
{
    QElapsedTimer t;
    t.start();
    do {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (bufferBytes > 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
        }
        sockaddr_in a = Loopback(port);
        if (MxConnectRetry(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int one = 1;
            // Without this, a small chunk could be held back until the one before it is
            // acknowledged.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        QThread::msleep(20);
    } while (t.elapsed() < timeoutMs);
    return -1;
}

int MxWire::ConnectUdp(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(port);
    if (MxConnectRetry(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const char* MxWire::Name(Kind k)
{
    switch (k) {
    case Control0: return "control0";
    case Control1: return "control1";
    case Tcp: return "tcp";
    case Udp: return "udp";
    }
    return "?";
}

MxWire::MxWire(MxTestUnit& unit, Kind kind, int udpPort) : m_kind(kind)
{
    switch (kind) {
    case Control0: m_fd = unit.Control(0); break;
    case Control1: m_fd = unit.Control(1); break;
    case Tcp: m_fd = ConnectTcp(); m_own = true; break;
    case Udp: m_fd = ConnectUdp(udpPort); m_own = true; break;
    }
}

MxWire::~MxWire()
{
    if (m_own && m_fd >= 0) close(m_fd);
}

void MxWire::Send(const QByteArray& bytes)
{
    if (m_kind == Udp) {
        ssize_t n = MxSendRetry(m_fd, bytes.constData(), size_t(bytes.size()), 0);
        (void)n;
        return;
    }
    MxWriteAll(m_fd, bytes);
}

QByteArray MxWire::Read(int n, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Polls in 20 ms slices so the deadline is checked on a silent line too. The result can exceed
    // n, as a whole read is appended, and n = 0 returns at once without reading.
    while (got.size() < n && t.elapsed() < timeoutMs) {
        struct pollfd p = {m_fd, POLLIN, 0};
        if (MxPollRetry(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            static char buf[1 << 16];
            ssize_t r = MxReadRetry(m_fd, buf, sizeof buf);  // a whole datagram over UDP
            if (r > 0) got.append(buf, int(r));
        }
    }
    return got;
}

QByteArray MxWire::ReadFor(int ms)
{
    // The count is far out of reach, so only the time ends the read.
    return Read(1 << 30, ms);
}

void MxSendChunks(MxWire& w, const QList<QByteArray>& chunks, int pauseMs)
{
    for (int i = 0; i < chunks.size(); ++i) {
        if (i > 0) QThread::msleep(pauseMs);
        w.Send(chunks[i]);
    }
}
