#pragma once
// The system calls of the test clients, started again when a signal interrupts them.
// A child the test started ends with SIGCHLD, and Qt's handler for it makes poll()
// return EINTR (under user-mode qemu reads and writes too): that is no end of a
// stream and no error, only a call to make again (poll with the time still left).
#include <QElapsedTimer>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

// poll() that waits timeoutMs in all (-1: without end) whatever signals come.
inline int MxPollRetry(pollfd* fds, nfds_t n, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        const qint64 left = timeoutMs < 0 ? -1 : qMax<qint64>(0, timeoutMs - t.elapsed());
        const int r = ::poll(fds, n, int(left));
        if (r >= 0 || errno != EINTR) return r;
    }
}

inline ssize_t MxReadRetry(int fd, void* buf, size_t n)
{
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

inline ssize_t MxWriteRetry(int fd, const void* buf, size_t n)
{
    ssize_t r;
    do r = ::write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

inline ssize_t MxRecvRetry(int fd, void* buf, size_t n, int flags, sockaddr* from = nullptr, socklen_t* fromLen = nullptr)
{
    ssize_t r;
    do r = ::recvfrom(fd, buf, n, flags, from, fromLen);
    while (r < 0 && errno == EINTR);
    return r;
}

inline ssize_t MxSendRetry(int fd, const void* buf, size_t n, int flags, const sockaddr* to = nullptr, socklen_t toLen = 0)
{
    ssize_t r;
    do r = ::sendto(fd, buf, n, flags, to, toLen);
    while (r < 0 && errno == EINTR);
    return r;
}

// connect() of a blocking socket. An interrupted connect goes on in the kernel (a
// second call would say EALREADY): its outcome is waited for instead.
inline int MxConnectRetry(int fd, const sockaddr* to, socklen_t len)
{
    if (::connect(fd, to, len) == 0) return 0;
    if (errno != EINTR) return -1;
    pollfd p = {fd, POLLOUT, 0};
    if (MxPollRetry(&p, 1, -1) < 0) return -1;
    int err = 0;
    socklen_t errLen = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) return -1;
    if (err == 0) return 0;
    errno = err;
    return -1;
}
