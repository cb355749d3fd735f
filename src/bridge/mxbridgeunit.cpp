/*
 * Turns the shared block into a plain snapshot, writes routes back into it, and keeps loopback TCP
 * clients whose replies are matched to requests purely by order. The caller drives a link: Tend
 * connects it, OnReadable gathers bytes in m_in and hands them to the subclass's Parse, which
 * calls Answer for the oldest entry of m_pending. Send works only while Up holds, which the text
 * link reaches on connecting and the router link at the end of its prelude. Close fails whatever
 * is pending and sets the pause that Tend waits out before connecting again.
 */
#include "mxbridgeunit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPauseFirstMs = 100;
constexpr int kPauseMaxMs = 5000;
constexpr size_t kMaxInput = 1 << 20;

// Keeps a count read from the block inside the arrays it will index: with max 160, -5 gives 0 and
// 200 gives 160.
int Bounded(int32_t n, int max)
{
    if (n < 0) return 0;
    return n > max ? max : int(n);
}

std::string Field(const char* field, size_t size)
{
    char text[64];
    // n includes the terminator: a 32-byte field yields at most 31 characters, even when it was
    // filled to its last byte.
    const size_t n = size < sizeof text ? size : sizeof text;
    MxSharedRead(text, field, n - 1);
    text[n - 1] = '\0';
    return std::string(text);
}

} // namespace

// ---------------------------------------------------------------- the block

MxBridgeRaw MxBridgeBlock::Read()
{
    MxConfig* c = Refresh();
    MxBridgeRaw r;
    r.running = c != nullptr;
    if (!c) return r;
    // Each count is loaded once and the loops below use that copy, so a count changed meanwhile
    // cannot leave the vectors with differing lengths.
    r.ports = Bounded(MxShared(c->nPort), MX_PORT_MAX);
    r.scenes = Bounded(MxShared(c->nScene), MX_SCENE_MAX);
    r.beep = MxShared(c->nBeep);
    r.backlight = MxShared(c->nBacklight);
    r.sleep = MxShared(c->nSleep);
    r.baudrate = MxShared(c->nBaudrate);
    r.uptime = MxShared(c->nUptime);
    const char* const net[6] = {c->acEth0Address, c->acEth0Netmask, c->acEth0Gateway,
                                c->acEth1Address, c->acEth1Netmask, c->acEth1Gateway};
    for (int i = 0; i < 6; ++i) r.network[i] = Field(net[i], 32);
    for (int j = 0; j < r.ports; ++j) {
        const uint16_t e = MxMapGet(c->anRouteMap, j);
        // Stored entries are 0-based. With 16 ports, entry 4 becomes input 5, while MX_ROUTE_NONE
        // and anything from 16 up become 0.
        r.routes.push_back(e < r.ports ? e + 1 : 0);
        r.inputs.push_back(Field(c->acCaptionInput[j], 32));
        r.outputs.push_back(Field(c->acCaptionOutput[j], 32));
    }
    for (int k = 0; k < r.scenes; ++k) r.sceneNames.push_back(Field(c->acCaptionScene[k], 32));
    r.splice.resize(size_t(r.ports) * 4);
    MxSharedRead(r.splice.data(), c->anSpliceList, r.splice.size());
    return r;
}

bool MxBridgeBlock::WriteRoutes(const std::vector<std::pair<int, int>>& routes)
{
    MxConfig* c = Refresh();
    if (!c || routes.empty()) return false;
    // Finds the lowest and highest output, as the routes may come in any order. They become byte
    // offsets into the map, so they must already lie within it.
    int first = routes[0].first, last = first;
    for (const auto& r : routes) {
        if (r.first < first) first = r.first;
        if (r.first > last) last = r.first;
    }
    // The entries are prepared first, then copied in one step with nothing between.
    std::vector<uint8_t> span(size_t(last - first + 1) * 2);
    // The span starts as the map's present content so that outputs between the named ones keep
    // their routes: for outputs 3 and 7 it is 10 bytes, and entries 4 to 6 go back as read.
    MxSharedRead(span.data(), c->anRouteMap + 2 * first, span.size());
    for (const auto& r : routes) {
        // Input 5 is stored as 4, low byte first (04 00); input 0 is stored as FF FF.
        const uint16_t v = r.second == 0 ? MX_ROUTE_NONE : uint16_t(r.second - 1);
        span[size_t(r.first - first) * 2] = uint8_t(v & 0xFF);
        span[size_t(r.first - first) * 2 + 1] = uint8_t(v >> 8);
    }
    MxSharedWrite(c->anRouteMap + 2 * first, span.data(), span.size());
    return true;
}

// ---------------------------------------------------------------- links

MxBridgeLink::~MxBridgeLink()
{
    if (m_fd >= 0) close(m_fd);
}

void MxBridgeLink::Tend(int port)
{
    if (m_fd >= 0 || port <= 0) return;
    const auto now = Clock::now();
    // m_nextTry starts at the clock's epoch, so the first call tries at once.
    if (now < m_nextTry) return;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Loopback: a connect is accepted or refused at once.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        // Successive failures wait 100, 200, 400 and so on up to 3200 ms, then 5000.
        m_pauseMs = m_pauseMs == 0 ? kPauseFirstMs : std::min(m_pauseMs * 2, kPauseMaxMs);
        m_nextTry = now + std::chrono::milliseconds(m_pauseMs);
        return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set only after connect, which on a non-blocking socket could return before its outcome is
    // known.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_fd = fd;
    m_pauseMs = 0;
    // These resets must precede OnConnected, where the text link sets m_ready.
    m_in.clear();
    m_ready = false;
    OnConnected();
}

void MxBridgeLink::Close(const std::string& why)
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_ready = false;
    m_in.clear();
    std::deque<Pending> pending;
    // The requests are taken out before any answer runs: an answer that calls Send finds the link
    // down and is refused, and cannot alter the list being walked.
    pending.swap(m_pending);
    for (Pending& p : pending) p.answer(false, why);
    m_pauseMs = m_pauseMs == 0 ? kPauseFirstMs : std::min(m_pauseMs * 2, kPauseMaxMs);
    m_nextTry = Clock::now() + std::chrono::milliseconds(m_pauseMs);
    OnClosed();
}

bool MxBridgeLink::OnReadable()
{
    if (m_fd < 0) return false;
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_in.append(buf, size_t(n));
            // The limit covers unparsed bytes left from earlier calls as well as those just read.
            if (m_in.size() > kMaxInput) {
                Close("the switcher sent more than the bridge reads");
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Close("the switcher closed the connection");
        return false;
    }
    Parse();
    // An answer run by Parse may have closed the link, so the descriptor is looked at again.
    return m_fd >= 0;
}

// False means the answer has already been called with the reason; the caller must not report the
// failure again.
bool MxBridgeLink::Send(const std::string& bytes, MxBridgeAnswer answer, int timeoutMs)
{
    if (!Up()) {
        answer(false, "the switcher cannot be reached");
        return false;
    }
    // Requests are small; a short write means a unit that stopped reading.
    const ssize_t n = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // After a partial request the stream cannot be resumed, so the link ends. This request is not
    // yet in m_pending, hence its separate answer.
    if (n != ssize_t(bytes.size())) {
        answer(false, "the switcher cannot be reached");
        Close("the switcher stopped reading");
        return false;
    }
    m_pending.push_back({std::move(answer), Clock::now(), timeoutMs});
    return true;
}

void MxBridgeLink::Answer(bool ok, const std::string& reason)
{
    if (m_pending.empty()) return;
    // The entry is removed before its answer runs, so the answer may itself send or close. A reply
    // nobody waits for is ignored.
    MxBridgeAnswer a = std::move(m_pending.front().answer);
    m_pending.pop_front();
    a(ok, reason);
}

void MxBridgeLink::CheckOverdue()
{
    if (m_pending.empty()) return;
    const Pending& p = m_pending.front();
    // Replies carry no identifier, so skipping one request would pair its late reply with the
    // next. Closing the link avoids that.
    if (Clock::now() - p.sent > std::chrono::milliseconds(p.timeoutMs)) Close("the switcher did not answer");
}

// ---------------------------------------------------------------- router endpoint

void MxBridgeRouter::OnConnected()
{
    // Locks known from the former connection are dropped; until new ones are read, Lock reports
    // 'U'.
    m_inPrelude = true;
    m_locks.clear();
}

char MxBridgeRouter::Lock(int output) const
{
    return output >= 0 && size_t(output) < m_locks.size() ? m_locks[size_t(output)] : 'U';
}

bool MxBridgeRouter::TakeChanged()
{
    const bool c = m_changed;
    m_changed = false;
    return c;
}

bool MxBridgeRouter::Route(const std::vector<std::pair<int, int>>& routes, MxBridgeAnswer answer)
{
    std::string b = "VIDEO OUTPUT ROUTING:\n";
    // Unlike WriteRoutes, inputs are 0-based here. The pairs (0,2) and (3,1) become the lines "0
    // 2" and "3 1", and the empty line added below ends the block.
    for (const auto& r : routes) b += std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
    return Send(b + "\n", std::move(answer), 5000);
}

void MxBridgeRouter::Parse()
{
    for (;;) {
        // The unit ends lines with LF alone.
        const size_t end = m_in.find("\n\n");
        if (end == std::string::npos) return;
        // One of the two line feeds stays in the block so that its last line is terminated too and
        // the search below always finds an end.
        const std::string block = m_in.substr(0, end + 1);
        m_in.erase(0, end + 2);
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < block.size()) {
            const size_t next = block.find('\n', pos);
            lines.push_back(block.substr(pos, next - pos));
            pos = next + 1;
        }
        if (lines.empty()) continue;
        const std::string header = lines[0];
        lines.erase(lines.begin());
        Block(header, lines);
        if (m_fd < 0) return;
    }
}

void MxBridgeRouter::Block(const std::string& header, const std::vector<std::string>& lines)
{
    if (header == "ACK" || header == "NAK") {
        // The reason is passed with an ACK as well, so an answer must look at ok first.
        Answer(header == "ACK", "the switcher refused the routes (an output was locked meanwhile)");
        return;
    }
    if (header == "END PRELUDE:") {
        // Only now does Up become true and Route get through; the change flag makes the prelude's
        // state count as news.
        m_inPrelude = false;
        m_ready = true;
        m_changed = true;
        return;
    }
    // Lock blocks do not raise the flag; they only update m_locks.
    if (header == "VIDEO OUTPUT ROUTING:" || header == "INPUT LABELS:" || header == "OUTPUT LABELS:" ||
        header == "VIDEOHUB DEVICE:")
        m_changed = true;
    for (const std::string& line : lines) {
        if (header == "VIDEOHUB DEVICE:" && line.rfind("Unique ID: ", 0) == 0) m_uniqueId = line.substr(11);
        if (header != "VIDEO OUTPUT LOCKS:") continue;
        const size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        const int index = std::atoi(line.c_str());
        if (index < 0 || index >= 1024) continue;
        // The line "3 O" on an empty table grows it to four entries, with 0 to 2 as 'U', and sets
        // entry 3 to 'O'. The index limit above bounds this growth.
        if (m_locks.size() <= size_t(index)) m_locks.resize(size_t(index) + 1, 'U');
        m_locks[size_t(index)] = line[space + 1];
    }
}

// ---------------------------------------------------------------- text commands

bool MxBridgeText::Command(const std::string& command, int timeoutMs, MxBridgeAnswer answer)
{
    return Send(command, std::move(answer), timeoutMs);
}

void MxBridgeText::Parse()
{
    // Every reply the bridge asks for is "OK." or "ERR.", in the order of the commands.
    for (;;) {
        // A reply may arrive in pieces, so text without a full stop waits in m_in. "OK.ERR."
        // settles two requests, the oldest as done and the next as refused. If an answer closes
        // the link, m_in is emptied and the loop ends.
        const size_t dot = m_in.find('.');
        if (dot == std::string::npos) return;
        const std::string reply = m_in.substr(0, dot + 1);
        m_in.erase(0, dot + 1);
        Answer(reply == "OK.", "the switcher refused the command (" + reply + ")");
    }
}

bool MxBridgeReadFile(const std::string& path, std::string* out, size_t maxBytes)
{
    out->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file and means success; a negative result is a read error. On
        // failure out may hold part of the content, so it counts only when true is returned.
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        out->append(buf, size_t(n));
        // A file of exactly maxBytes is still accepted.
        if (out->size() > maxBytes) {
            close(fd);
            return false;
        }
    }
}
