/*
 * Turns a host:port setting into a syslog target, renders an event as one syslog message and sends
 * it over UDP or TCP. Send connects on demand through Connect, which holds off for kRetryMs after
 * a failure. A UDP message then leaves as one datagram, while a TCP one is framed, added to m_out
 * and pushed out by Pump as far as the socket takes it. Undeliverable messages are dropped, not
 * kept for a later connection. The sender takes no lock, so its calls must not overlap.
 */
#include "mxsyslog.h"

#include "platform/mxclock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kFacilityLocal0 = 16;

// A kind added to MxEventKind but not listed here goes out as notice.
int Severity(MxEventKind k)
{
    switch (k) {
    case MxEventKind::StoreFailed:
    case MxEventKind::PortFailed: return 3;   // error
    case MxEventKind::LoginFailed: return 4;  // warning
    case MxEventKind::Route:
    case MxEventKind::SceneRecall: return 6;  // informational
    default: return 5;                        // notice
    }
}

// Printable US-ASCII without spaces, at most max characters; "-" when empty.
std::string Token(const std::string& s, size_t max)
{
    std::string out;
    for (char c : s) {
        if (out.size() >= max) break;
        // A space would shift the header fields after it, so "rack 2" becomes "rack_2".
        out += (c > ' ' && c < 0x7f) ? c : '_';
    }
    return out.empty() ? "-" : out;
}

void Param(std::string& sd, const char* name, const std::string& value)
{
    sd += ' ';
    sd += name;
    sd += "=\"";
    for (unsigned char c : value) {
        // Each of these could end the value or the element early: a"b] is sent as a\"b\]. Control
        // characters become spaces, so a newline can't split the message; bytes above ASCII pass
        // unchanged.
        if (c == '"' || c == '\\' || c == ']') sd += '\\';
        sd += (c < ' ' || c == 0x7f) ? ' ' : char(c);
    }
    sd += '"';
}

bool ValidPort(const std::string& p, int* port)
{
    // Five digits keep n below 100000, so it can't overflow before the range check: "70000" fails
    // there, "0514" passes as 514.
    if (p.empty() || p.size() > 5) return false;
    int n = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    *port = n;
    return true;
}

} // namespace

// *t is written on success alone, so a refused setting leaves the caller's target as it was.
// Without a port, the one a fresh MxSyslogTarget holds stays.
bool MxSyslogParseTarget(const std::string& hostPort, const std::string& proto, MxSyslogTarget* t,
                         std::string* reason)
{
    MxSyslogTarget r;
    if (proto == "tcp") {
        r.tcp = true;
    } else if (!proto.empty() && proto != "udp") {
        *reason = "log/syslogproto \"" + proto + "\" is neither udp nor tcp";
        return false;
    }
    std::string port;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string::npos) {
            *reason = "log/syslog \"" + hostPort + "\" lacks its ']'";
            return false;
        }
        // In "[::1]:514" close is 4, so the three characters ::1 are the host; "[]" gives an empty
        // host, refused below.
        r.host = hostPort.substr(1, close - 1);
        if (close + 1 < hostPort.size()) {
            if (hostPort[close + 1] != ':') {
                *reason = "log/syslog \"" + hostPort + "\" is not host:port";
                return false;
            }
            port = hostPort.substr(close + 2);
        }
    } else {
        const size_t colon = hostPort.find(':');
        if (colon != std::string::npos && hostPort.find(':', colon + 1) != std::string::npos) {
            *reason = "log/syslog \"" + hostPort + "\": an IPv6 address goes in [ ]";
            return false;
        }
        r.host = hostPort.substr(0, colon);
        if (colon != std::string::npos) port = hostPort.substr(colon + 1);
    }
    if (r.host.empty() || r.host.find_first_of(" \t/") != std::string::npos) {
        *reason = "log/syslog \"" + hostPort + "\" names no host";
        return false;
    }
    if (!port.empty() && !ValidPort(port, &r.port)) {
        *reason = "log/syslog port \"" + port + "\" is not a port number";
        return false;
    }
    // "host:" and "host" both leave port empty; the last character tells the mistake from the
    // accepted form.
    if (port.empty() && hostPort.back() == ':') {
        *reason = "log/syslog \"" + hostPort + "\" has an empty port";
        return false;
    }
    *t = r;
    return true;
}

std::string MxSyslogMessage(const MxEvent& e, const std::string& hostname, int pid)
{
    // A failed store gives 16 * 8 + 3, so "<131>1 "; a route gives "<134>1 ".
    std::string m = "<" + std::to_string(kFacilityLocal0 * 8 + Severity(e.kind)) + ">1 ";
    m += MxEventTime(e.timeMs);
    m += ' ';
    m += Token(hostname, 255);
    m += " mxswitch ";
    m += std::to_string(pid);
    m += ' ';
    m += MxEventKindName(e.kind);
    m += " [";
    m += kMxSyslogSdId;
    Param(m, "seq", std::to_string(e.seq));
    Param(m, "way", MxEventWayName(e.way));
    if (!e.peer.empty()) Param(m, "peer", e.peer);
    if (e.number >= 0) Param(m, "number", std::to_string(e.number));
    if (!e.routes.empty()) {
        std::string routes;
        for (const MxEventRoute& r : e.routes) {
            if (!routes.empty()) routes += ',';
            // Output 3 going from input 1 to input 2 reads 3:1>2.
            routes += std::to_string(r.output) + ':' + std::to_string(r.before) + '>' + std::to_string(r.after);
        }
        Param(m, "routes", routes);
    }
    if (!e.text.empty()) Param(m, "text", e.text.substr(0, kMxEventMaxText));
    m += "] ";
    m += MxEventLine(e);
    return m;
}

MxSyslogSender::MxSyslogSender(MxSyslogTarget target) : m_target(std::move(target)) {}

MxSyslogSender::~MxSyslogSender()
{
    // One last try for queued TCP bytes; what the non-blocking socket won't take at once is lost.
    if (m_fd >= 0) {
        Pump();
        ::close(m_fd);
    }
}

void MxSyslogSender::Drop()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // The rest may begin in the middle of a frame, which the receiver of a new connection could
    // not read.
    m_out.clear();
    m_nextTry = MxClockMs() + kRetryMs;
}

bool MxSyslogSender::Connect()
{
    if (m_fd >= 0) return true;
    // During the wait Send fails here at once, before the name lookup, which can block.
    if (MxClockMs() < m_nextTry) return false;
    addrinfo hints = {};
    hints.ai_socktype = m_target.tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(m_target.port);
    const int rc = getaddrinfo(m_target.host.c_str(), port.c_str(), &hints, &list);
    bool ok = false;
    for (addrinfo* a = rc == 0 ? list : nullptr; a && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // For UDP this sends nothing and just fixes the peer, so success doesn't show that anyone
        // listens.
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            pollfd p = {fd, POLLOUT, 0};
            // The limit is per address: a name with several can take a multiple of kConnectMs. A
            // poll cut short by a signal goes on with the time left.
            const uint64_t end = MxClockMs() + kConnectMs;
            int err = ETIMEDOUT;
            for (;;) {
                const uint64_t now = MxClockMs();
                if (now >= end) break;
                const int n = ::poll(&p, 1, int(end - now));
                if (n < 0 && errno == EINTR) continue;
                if (n > 0) {
                    // A failed connect also makes the socket writable, so SO_ERROR decides; after
                    // a timeout err is still ETIMEDOUT.
                    socklen_t len = sizeof err;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                }
                break;
            }
            r = err == 0 ? 0 : -1;
        }
        if (r == 0) {
            m_fd = fd;
            ok = true;
        } else {
            ::close(fd);
        }
    }
    if (list) freeaddrinfo(list);
    if (!ok) {
        m_nextTry = MxClockMs() + kRetryMs;
        // One line per outage, however many retries fail; the next success clears m_said.
        if (!m_said) {
            std::printf("can't reach syslog %s:%d (%s)\n", m_target.host.c_str(), m_target.port,
                        m_target.tcp ? "tcp" : "udp");
            std::fflush(stdout);
            m_said = true;
        }
        return false;
    }
    if (m_said) {
        std::printf("syslog %s:%d reached again, %llu messages dropped\n", m_target.host.c_str(), m_target.port,
                    (unsigned long long)m_dropped);
        std::fflush(stdout);
        m_said = false;
    }
    return true;
}

void MxSyslogSender::Send(const std::string& message)
{
    if (!Connect()) {
        ++m_dropped;
        return;
    }
    if (!m_target.tcp) {
        // A receiver not listening yet answers with an error on a later send: the
        // datagram is lost either way.
        if (::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) ++m_dropped;
        return;
    }
    // A message that doesn't fit is refused whole, since a part would break the framing. Pump
    // still runs, to make room for the next.
    if (m_out.size() + message.size() > kMaxQueued) {
        ++m_dropped;
        Pump();
        return;
    }
    // TCP keeps no message boundaries, so the length goes first: "hello" is sent as "5 hello".
    m_out += std::to_string(message.size());
    m_out += ' ';
    m_out += message;
    Pump();
}

// False means bytes still wait for the socket; true means m_out is empty, whether sent or dropped
// with the connection.
bool MxSyslogSender::Pump()
{
    while (m_fd >= 0 && !m_out.empty()) {
        const ssize_t n = ::send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // After a short send the next one goes on from the first byte not taken.
            m_out.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        // The receiver went away: what it did not take is lost, the next message
        // connects again.
        ++m_dropped;
        Drop();
        // Cancels the wait Drop has just set, so the next Send reconnects at once; kRetryMs
        // applies if that fails.
        m_nextTry = 0;
        return true;
    }
    return true;
}
