/*
 * Talks to the unit on this machine in three ways. MxUnitCommand and MxUnitAnswers use a short TCP
 * connection to the text port, one for a single command and reply, the other only to see whether a
 * connection is made. MxRouterLink keeps a connection: Open must succeed first and collects the
 * locks and input labels, then Send passes blocks and waits for their answer. MxUnitFollower runs
 * a thread that holds a watch on the unit and calls m_changed when the unit comes up, reports
 * something or goes away.
 */
#include "mxwebunit.h"

#include "platform/mxlocalclient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kTextPort = 5000;
constexpr int kAnswersWaitMs = 20;

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting without end.
    return left > 0 ? int(left) : 0;
}

// A blocking connection to 127.0.0.1:port, or -1. The endpoints may be moments
// from listening after the unit started: a refused connection is tried again until
// the deadline.
int ConnectLoopback(int port, Clock::time_point deadline)
{
    for (;;) {
        // Every try uses a new socket, and at least one is made even when the deadline has already
        // passed.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        if (MsLeft(deadline) == 0) return -1;
        // With no descriptors, poll is simply a sleep of 20 ms between tries.
        poll(nullptr, 0, 20);
    }
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return; otherwise SIGPIPE could end the process.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Appends what arrives within the deadline; false on the end of the connection or
// when the deadline passed with nothing.
bool ReadSome(int fd, std::string* into, Clock::time_point deadline)
{
    pollfd p = {fd, POLLIN, 0};
    const int r = poll(&p, 1, MsLeft(deadline));
    if (r <= 0) return false;
    char buf[8192];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into->append(buf, size_t(n));
    return true;
}

} // namespace

// One deadline covers connecting and all reads. If *sent is false, nothing left this process; if
// it is true with an empty result, the unit may still have carried the command out.
std::string MxUnitCommand(const std::string& command, int timeoutMs, bool* sent)
{
    if (sent) *sent = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = ConnectLoopback(kTextPort, deadline);
    if (fd < 0) return std::string();
    std::string reply;
    // Some bytes may have left even when the send fails part way.
    if (sent) *sent = true;
    if (SendAll(fd, command)) {
        // Every reply the web interface asks for ends with its first '.'.
        while (reply.find('.') == std::string::npos)
            if (!ReadSome(fd, &reply, deadline)) break;
    }
    close(fd);
    // A reply cut off before its '.' is dropped, so a caller never takes part of an answer for the
    // whole.
    return reply.find('.') == std::string::npos ? std::string() : reply;
}

bool MxUnitAnswers()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(kTextPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool made = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!made && errno == EINPROGRESS) {
        // The loopback handshake takes microseconds; a unit whose backlog is full
        // drops it, which counts as no.
        pollfd p = {fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // A failed connection also makes the socket writable, so poll alone proves nothing;
        // SO_ERROR tells whether the handshake succeeded.
        made = poll(&p, 1, kAnswersWaitMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    close(fd);
    return made;
}

MxRouterLink::~MxRouterLink()
{
    if (m_fd >= 0) close(m_fd);
}

// Cuts one block off the front of m_pending, reading more only when no complete one is there. The
// deadline holds for this one block.
bool MxRouterLink::ReadBlock(std::string* block, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = m_pending.find("\n\n");
        if (end != std::string::npos) {
            *block = m_pending.substr(0, end + 1);
            // The block keeps its last newline and loses the empty line: "ACK\n\nNAK\n\n" gives
            // "ACK\n" and leaves "NAK\n\n" for the next call.
            m_pending.erase(0, end + 2);
            return true;
        }
        if (!ReadSome(m_fd, &m_pending, deadline)) return false;
    }
}

bool MxRouterLink::Open(int port, int timeoutMs)
{
    if (port <= 0) return false;
    m_fd = ConnectLoopback(port, Clock::now() + std::chrono::milliseconds(timeoutMs));
    if (m_fd < 0) return false;
    std::string block;
    // Each block gets the full timeout again, so Open as a whole may take longer than timeoutMs.
    while (ReadBlock(&block, timeoutMs)) {
        // A block from ReadBlock always ends with a newline, so this search and the one for each
        // line below always find one.
        const size_t eol = block.find('\n');
        const std::string header = block.substr(0, eol);
        if (header == "END PRELUDE:") return true;
        const bool locks = header == "VIDEO OUTPUT LOCKS:", labels = header == "INPUT LABELS:";
        if (!locks && !labels) continue;
        size_t pos = eol + 1;
        while (pos < block.size()) {
            const size_t next = block.find('\n', pos);
            const std::string line = block.substr(pos, next - pos);
            pos = next + 1;
            const size_t space = line.find(' ');
            if (space == std::string::npos) continue;
            const int index = std::atoi(line.c_str());
            // The bound also limits how far a number in the text can make the tables grow.
            if (index < 0 || index > 1023) continue;
            // Only the first space separates: "3 Camera 1" sets input 3 to "Camera 1".
            const std::string value = line.substr(space + 1);
            if (locks) {
                // Outputs skipped over are filled with 'U', the same value Lock gives for an
                // output it has no entry for.
                if (m_locks.size() <= size_t(index)) m_locks.resize(size_t(index) + 1, 'U');
                m_locks[size_t(index)] = value.empty() ? 'U' : value[0];
            } else {
                if (m_inputs.size() <= size_t(index)) m_inputs.resize(size_t(index) + 1);
                m_inputs[size_t(index)] = value;
            }
        }
    }
    return false;
}

char MxRouterLink::Lock(int output) const
{
    return output >= 0 && size_t(output) < m_locks.size() ? m_locks[size_t(output)] : 'U';
}

std::string MxRouterLink::InputLabel(int input) const
{
    return input >= 0 && size_t(input) < m_inputs.size() ? m_inputs[size_t(input)] : std::string();
}

MxRouterAnswer MxRouterLink::Send(const std::string& block, int timeoutMs)
{
    // Unreachable means nothing was sent. NoAnswer means the block may have arrived, in part or
    // whole.
    if (m_fd < 0) return MxRouterAnswer::Unreachable;
    if (!SendAll(m_fd, block)) return MxRouterAnswer::NoAnswer;
    std::string answer;
    // Other blocks are read past, and each one restarts the timeout. Their content is not stored,
    // so Lock and InputLabel keep answering as of Open.
    while (ReadBlock(&answer, timeoutMs)) {
        if (answer == "ACK\n") return MxRouterAnswer::Ack;
        if (answer == "NAK\n") return MxRouterAnswer::Nak;
    }
    return MxRouterAnswer::NoAnswer;
}

MxUnitFollower::~MxUnitFollower()
{
    Stop();
}

void MxUnitFollower::Start()
{
    // The descriptor must exist before the thread does, because Run waits on it from the start.
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
}

void MxUnitFollower::Stop()
{
    if (m_stopFd >= 0) {
        // Nobody reads the event back, so it stays readable and every later Wait of the thread
        // also sees the stop.
        const uint64_t one = 1;
        ssize_t ignored = write(m_stopFd, &one, sizeof one);
        (void)ignored;
    }
    // The join comes before the close, or the thread could still be polling a descriptor that is
    // closed or already reused. m_changed runs on that thread, so it must not wait for the caller
    // of Stop.
    if (m_thread.joinable()) m_thread.join();
    if (m_stopFd >= 0) close(m_stopFd);
    m_stopFd = -1;
}

// Returns -1 for a stop or a failed poll, 0 when the time is up, and 1 when fd has something. With
// fd below 0 it is a pause that a stop can end.
int MxUnitFollower::Wait(int fd, int ms)
{
    pollfd p[2] = {{m_stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        const int r = poll(p, fd >= 0 ? 2 : 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[0].revents) return -1;
        return r == 0 ? 0 : 1;
    }
}

void MxUnitFollower::Run()
{
    for (;;) {
        const int fd = MxLocalConnect(0, nullptr);
        if (fd >= 0) {
            const bool go = Follow(fd);
            close(fd);
            // The exchange reports the loss only if the unit had been up, so repeated failed tries
            // stay silent.
            if (m_up.exchange(false, std::memory_order_acq_rel)) m_changed();
            if (!go) return;
        }
        if (Wait(-1, kRetryMs) < 0) return;
    }
}

// Returns true when the connection is of no more use and Run should try again, false when the
// thread must end.
bool MxUnitFollower::Follow(int fd)
{
    static const char kWatch[] = "watch\n";
    std::string pending;
    char buf[256];
    if (send(fd, kWatch, sizeof kWatch - 1, MSG_NOSIGNAL) != ssize_t(sizeof kWatch - 1)) return true;
    for (;;) {
        // The first watch is answered at once; a unit that does not is left and
        // tried again.
        const int w = Wait(fd, m_up.load(std::memory_order_relaxed) ? -1 : 2000);
        // Once the unit is up the wait has no limit: each further "OK" arrives when the unit has
        // something to report, however long that takes.
        if (w < 0) return false;
        if (w == 0) return true;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return true;
        pending.append(buf, size_t(n));
        const size_t nl = pending.find('\n');
        if (nl == std::string::npos) {
            // Giving up past 256 bytes without a line end also keeps pending from growing without
            // limit.
            if (pending.size() > sizeof buf) return true;  // not the unit
            continue;
        }
        if (pending.compare(0, nl, "OK") != 0) return true;  // a unit without the watch
        pending.erase(0, nl + 1);
        // Set before the call, so that m_changed already finds the unit up.
        m_up.store(true, std::memory_order_release);
        m_changed();
        // The pause before the next watch limits how often m_changed runs while the unit keeps
        // changing, and a stop still ends it at once.
        if (Wait(-1, kGatherMs) < 0) return false;
        if (send(fd, kWatch, sizeof kWatch - 1, MSG_NOSIGNAL) != ssize_t(sizeof kWatch - 1)) return true;
    }
}
