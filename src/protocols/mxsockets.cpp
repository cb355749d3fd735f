#include "mxsockets.h"
#include "platform/mxos.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Bound(int type, uint16_t port)
{
    int fd = MxOsSocket(AF_INET, type | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    if (type == SOCK_STREAM) MxOsSetsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (MxOsBind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        MxOsClose(fd);
        return -1;
    }
    return fd;
}

} // namespace

int MxListenTcp(uint16_t port)
{
    int fd = Bound(SOCK_STREAM, port);
    if (fd >= 0 && MxOsListen(fd, SOMAXCONN) != 0) {
        MxOsClose(fd);
        return -1;
    }
    return fd;
}

int MxBindUdp(uint16_t port)
{
    return Bound(SOCK_DGRAM, port);
}

int MxAcceptTcp(int listener)
{
    int fd = MxOsAccept(listener, SOCK_NONBLOCK);
    if (fd < 0) return -1;
    // One segment per reply at once: without this, the second of two replies to one
    // segment waits for the client's delayed acknowledgement.
    int one = 1;
    MxOsSetsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}
