#include "mxpeerread.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// ":1388" for port 5000, as /proc/net/tcp writes the port of an address.
QByteArray PortColumn(const sockaddr_in& a)
{
    return ":" + QByteArray::number(ntohs(a.sin_port), 16).toUpper().rightJustified(4, '0');
}

// The peer's receive queue in bytes, -1 when its socket is not listed.
int PeerQueue(const QByteArray& peerPort, const QByteArray& ourPort)
{
    QFile f("/proc/net/tcp");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // sl local rem st tx_queue:rx_queue ...: the peer's end has our port as remote.
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() < 5 || !cols[1].endsWith(peerPort) || !cols[2].endsWith(ourPort)) continue;
        return cols[4].split(':').value(1).toInt(nullptr, 16);
    }
    return -1;
}

} // namespace

bool MxPeerHasRead(int fd, int timeoutMs)
{
    sockaddr_in me = {}, peer = {};
    socklen_t len = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) return false;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
    const QByteArray ours = PortColumn(me), theirs = PortColumn(peer);
    QElapsedTimer t;
    t.start();
    do {
        if (PeerQueue(theirs, ours) == 0) return true;
        QThread::msleep(2);
    } while (t.elapsed() < timeoutMs);
    return false;
}
