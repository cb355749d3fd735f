// One local request: connect, send the line, read one line back, within a deadline.
#include "mxlocalclient.h"
#include "mxboardroot.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    // Rounds down to whole milliseconds, so 0.9 ms left gives 0 and the poll looks once without
    // sleeping.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits for events on fd until the deadline; false on timeout or error.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    // After a signal the time left is worked out again, so interruptions do not lengthen the wait.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, MsLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool Fail(std::string* reply, const std::string& why)
{
    if (reply) *reply = "ERR " + why;
    return false;
}

// Owns one descriptor, or -1 for none, and closes it on whichever return is taken. A copy would
// close the same number twice, so copying is deleted.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { if (m_fd >= 0) close(m_fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
private:
    int m_fd;
};

} // namespace

std::string MxLocalSocketPath()
{
    return MxBoardPath("/tmp/mxswitch.sock");
}

int MxLocalConnect(int timeoutMs, std::string* why)
{
    const std::string path = MxLocalSocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero needs a byte too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof(addr.sun_path)) {
        if (why) *why = "socket path too long";
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (why) *why = strerror(errno);
        return -1;
    }
    // A Unix socket connects at once or refuses; EAGAIN means its backlog is full.
    while (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN && MsLeft(deadline) > 0) {
            // With no descriptors this poll is a 5 ms sleep. A timeout of 0 still gets one
            // connection attempt.
            poll(nullptr, 0, 5);
            continue;
        }
        // The reason is read before close, which may change errno.
        if (why) *why = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool MxLocalRequest(const std::string& line, std::string* reply, int timeoutMs)
{
    if (line.find('\n') != std::string::npos) return Fail(reply, "request holds a newline");
    // Taken before connecting, so time spent on a full backlog comes off the time left for the
    // exchange.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string why;
    Fd fd(MxLocalConnect(timeoutMs, &why));
    if (fd.get() < 0) return Fail(reply, "no unit: " + why);

    const std::string out = line + '\n';
    size_t sent = 0;
    while (sent < out.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = send(fd.get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!WaitFor(fd.get(), POLLOUT, deadline)) return Fail(reply, "timeout");
        } else {
            return Fail(reply, std::string("no unit: ") + strerror(errno));
        }
    }

    std::string in;
    char buf[4096];
    for (;;) {
        // A reply may come in pieces, so the bytes gathered so far are searched before more are
        // read; whatever follows the first newline is dropped.
        const size_t nl = in.find('\n');
        if (nl != std::string::npos) {
            if (reply) *reply = in.substr(0, nl);
            // "OK" passes with its newline at index 2 and "OK 7" with its space there; "OKAY" has
            // neither and counts as a refusal.
            return in.compare(0, 2, "OK") == 0 && (nl == 2 || in[2] == ' ');
        }
        const ssize_t n = recv(fd.get(), buf, sizeof(buf), 0);
        if (n > 0) {
            in.append(buf, size_t(n));
        } else if (n == 0) {
            return Fail(reply, "no unit: closed before the reply");
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            if (!WaitFor(fd.get(), POLLIN, deadline)) return Fail(reply, "timeout");
        } else {
            return Fail(reply, std::string("no unit: ") + strerror(errno));
        }
    }
}
