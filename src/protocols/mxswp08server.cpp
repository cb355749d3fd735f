// The SW-P-08 endpoint's connections: the listener, accepting, the ACK bookkeeping
// and resends, the change watch. The requests are in mxswp08requests.cpp.
#include "mxswp08server.h"
#include "mxnetsession.h"

#include "core/mxcounters.h"
#include "core/mxroutemap.h"
#include "core/mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxos.h"

#include <QSettings>
#include <QVariant>

#include <atomic>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

// Text that is not a whole number in 0..65535, an absent setting included, gives the default. 0 is
// accepted, and the constructor then opens no listener.
int MxSwp08PortValue(const QVariant& value)
{
    bool ok = false;
    const int port = value.toString().trimmed().toInt(&ok);
    return ok && port >= 0 && port <= 65535 ? port : MX_SWP08_PORT_DEFAULT;
}

int MxSwp08PortSetting()
{
    return MxSwp08PortValue(MxIniFile(MX_PATH_SETUP, MxIniFile::Read).Ini().value("swp08/port"));
}

namespace {
// Atomic so that MxSwp08StatusNow needs no lock whichever thread asks. 0 and -1 stand for no
// listener and no serial port.
std::atomic<int> g_statusPort{0};
std::atomic<int> g_statusSerial{-1};
} // namespace

MxSwp08Status MxSwp08StatusNow()
{
    MxSwp08Status s;
    s.port = g_statusPort.load(std::memory_order_relaxed);
    s.clients = int(g_mxCounters.clients[int(MxEndpoint::Swp08)].load(std::memory_order_relaxed));
    const int serial = g_statusSerial.load(std::memory_order_relaxed);
    if (serial >= 0) s.serial = serial == 0 ? MX_PATH_CONTROL0 : MX_PATH_CONTROL1;
    return s;
}

MxSwp08Server::MxSwp08Server(MxEventLoop& loop, int port, MxUnit& unit, const MxRouterLocks* locks)
    : m_loop(loop), m_unit(unit), m_locks(locks)
{
    MxSetClients(MxEndpoint::Swp08, 0);
    // Without a listener the object still serves the control port, since SerialReceived does not
    // depend on one.
    if (port <= 0 || !g_mxConfig) return;
    m_listener.reset(new MxTcpListener(loop, uint16_t(port), kMaxClients, [this](int fd) { Accept(fd); },
                                       [this] { return int(m_clients.size()); }));
    if (!m_listener->Listening()) {
        std::printf("swp08 port %d: %s\n", port, std::strerror(m_listener->Error()));
        std::fflush(stdout);
    } else {
        g_statusPort = port;
    }
}

MxSwp08Server::~MxSwp08Server()
{
    g_statusPort = 0;
    g_statusSerial = -1;
    MxSetClients(MxEndpoint::Swp08, 0);
    m_loop.Cancel(m_watchTimer);
    m_listener.reset();
    for (Client* c : m_clients) {
        // The resend callback captures the client, so it must be cancelled before the client goes.
        // The serial client has no connection to delete; m_serial owns it.
        m_loop.Cancel(c->timer);
        // The connection is the heap object that owns its client (and deletes it).
        // cppcheck-suppress autovarInvalidDeallocation
        if (c->conn) delete c->conn;
    }
    m_clients.clear();
}

void MxSwp08Server::Accept(int fd)
{
    auto* conn = new MxConnection(m_loop, fd, kMaxUnsent);
    auto* c = new Client(*this, conn);
    conn->SetHandler(std::unique_ptr<MxConnection::Handler>(c));
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    c->address = text;
    c->source = {MxWayIn::Swp08, MxPeerOf(fd)};
    if (!conn->Start()) {
        // Takes c along, as the connection already owns it. c has not joined m_clients yet, so
        // nothing there is left dangling.
        delete conn;
        return;
    }
    Join(c);
}

void MxSwp08Server::Join(Client* c)
{
    // The first client sets the baseline: routes changed while nobody was connected are not
    // reported as changes. The watch timer runs only while there are clients, so it is started
    // here.
    if (m_clients.empty()) {
        m_ports = MxPortCount();
        MxRouteSnapshot(m_seen, m_ports);
        ArmWatch();
    } else {
        Watch();  // the others hear of pending changes before this one asks anything
        FlushAll();
    }
    m_clients.push_back(c);
    CountClients();
}

// TCP clients only: the control port is no connection.
void MxSwp08Server::CountClients()
{
    MxSetClients(MxEndpoint::Swp08, m_clients.size() - (m_serial ? 1 : 0));
}

// The first call enrols the port as a client, even with no bytes, which is how Attach uses it.
// Later calls reuse that client and its parser, so a frame may span several calls.
void MxSwp08Server::SerialReceived(int port, int fd, const QByteArray& bytes)
{
    if (!g_mxConfig) return;
    if (!m_serial) {
        m_serial.reset(new Client(*this, nullptr));
        m_serial->address = "serial";  // no router client's address: their locks bind it
        m_serial->source = {MxWayIn::Swp08, port == 0 ? MX_PATH_CONTROL0 : MX_PATH_CONTROL1};
        g_statusSerial = port;
        Join(m_serial.get());
    }
    m_serial->serialFd = fd;
    ReadFrom(m_serial.get(), bytes.constData(), size_t(bytes.size()));
}

// Non-blocking writes: what the line does not take waits for the next turn.
void MxSwp08Server::SendSerial(Client* c)
{
    // The old backlog is dropped whole and the new bytes are still queued, so the buffer can't
    // keep growing behind a stalled line.
    if (m_serialOut.size() + c->out.size() > kSerialUnsent) m_serialOut.clear();  // a line nobody reads
    m_serialOut += c->out;
    while (!m_serialOut.isEmpty()) {
        const ssize_t n = MxOsWrite(c->serialFd, m_serialOut.constData(), size_t(m_serialOut.size()));
        if (n <= 0) break;
        m_serialOut.remove(0, int(n));
    }
}

// Replies gather in the clients' out buffers while the items are handled and leave together at the
// end. FlushAll covers all clients because one request can broadcast to the others.
void MxSwp08Server::ReadFrom(Client* c, const char* data, size_t size)
{
    std::vector<MxSwp08Parser::Item> items;
    c->parser.Feed(data, size, items);
    for (const MxSwp08Parser::Item& item : items) {
        switch (item.kind) {
        case MxSwp08Parser::Kind::Message:
            c->out += MxSwp08Ack();  // before anything the message makes us send
            Handle(c, item.data);
            break;
        case MxSwp08Parser::Kind::Bad: c->out += MxSwp08Nak(); break;
        case MxSwp08Parser::Kind::Ack: Answered(c, true); break;
        case MxSwp08Parser::Kind::Nak: Answered(c, false); break;
        }
    }
    FlushAll();
}

void MxSwp08Server::FlushAll()
{
    for (Client* c : m_clients) {
        // The serial client is visited even with nothing new to say when an earlier write left a
        // remainder; this is what retries it.
        if (c->out.isEmpty() && (c->conn || m_serialOut.isEmpty())) continue;
        if (!c->conn) SendSerial(c);
        else if (!c->conn->Dead()) c->conn->Send(c->out.constData(), size_t(c->out.size()));
        c->out.clear();
    }
}

// Dead clients are removed here rather than where they are noticed, because Broadcast and FlushAll
// walk m_clients. The index stays put after an erase, as the next client moves into that place.
// The timer is cancelled before Retire since its callback holds c.
void MxSwp08Server::Sweep()
{
    for (size_t i = 0; i < m_clients.size();) {
        Client* c = m_clients[i];
        if (!c->Dead()) {
            ++i;
            continue;
        }
        m_clients.erase(m_clients.begin() + long(i));
        m_loop.Cancel(c->timer);
        c->timer = 0;
        c->conn->Retire();
        CountClients();
    }
    if (m_clients.empty()) {
        m_loop.Cancel(m_watchTimer);
        m_watchTimer = 0;
    }
}

// ---------------------------------------------------------------- answers and resends

void MxSwp08Server::Message(Client* c, const QByteArray& data)
{
    // The finished frame is kept, so a resend repeats it byte for byte without building it again.
    const QByteArray frame = MxSwp08Frame(data);
    c->out += frame;
    c->awaited.push_back({frame, MxEventLoop::NowUs(), 0});
    if (c->awaited.size() > kMaxAwaited) c->awaited.pop_front();  // given up on
    ArmResend(c);
}

void MxSwp08Server::Broadcast(const QByteArray& data, const Client* except)
{
    for (Client* c : m_clients)
        if (c != except && !c->Dead()) Message(c, data);
}

// Each answer is for the oldest message still waiting: the client answers frames
// in the order they came.
void MxSwp08Server::Answered(Client* c, bool ack)
{
    if (c->awaited.empty()) return;
    Awaited a = c->awaited.front();
    c->awaited.pop_front();
    if (ack || a.resends >= kResends) return;
    ++a.resends;
    a.sentUs = MxEventLoop::NowUs();
    c->out += a.frame;
    // A resent frame goes to the back because it is now the last one on the wire. With its new
    // time stamp this also keeps the queue sorted by sentUs, which lets ArmResend and Resend look
    // at the front alone.
    c->awaited.push_back(a);
    ArmResend(c);
}

void MxSwp08Server::ArmResend(Client* c)
{
    // One timer per client. If the message it was set for is answered meanwhile, it still fires,
    // finds nothing due and is set again for the new front.
    if (c->timer || c->awaited.empty()) return;
    const uint64_t due = c->awaited.front().sentUs + uint64_t(kResendMs) * 1000;
    const uint64_t now = MxEventLoop::NowUs();
    // Rounded up to whole milliseconds: 1500 us left gives 2 ms. Rounded down, the timer could
    // fire before the message is due. An overdue message gives 0.
    const uint32_t ms = due > now ? uint32_t((due - now + 999) / 1000) : 0;
    c->timer = m_loop.After(ms, [this, c] {
        // Cleared first, or ArmResend below would take the timer as still running and return.
        // Sweep comes last because it may retire c.
        c->timer = 0;
        Resend(c);
        ArmResend(c);
        FlushAll();
        Sweep();
    });
}

void MxSwp08Server::Resend(Client* c)
{
    const uint64_t now = MxEventLoop::NowUs();
    const uint64_t wait = uint64_t(kResendMs) * 1000;
    // A frame sent again is stamped with now and put at the back, so the loop ends on reaching it.
    // One out of resends is dropped without a word to the client.
    while (!c->awaited.empty() && c->awaited.front().sentUs + wait <= now) {
        Awaited a = c->awaited.front();
        c->awaited.pop_front();
        if (a.resends >= kResends) continue;
        ++a.resends;
        a.sentUs = now;
        c->out += a.frame;
        c->awaited.push_back(a);
    }
}

// ---------------------------------------------------------------- change watch

void MxSwp08Server::ArmWatch()
{
    // Cancelling first keeps a single watch timer however often this is called.
    m_loop.Cancel(m_watchTimer);
    m_watchTimer = m_loop.After(kWatchMs, [this] {
        m_watchTimer = 0;
        if (m_clients.empty()) return;
        Watch();
        FlushAll();
        Sweep();
        // Asked again because Sweep may just have removed the last client.
        if (!m_clients.empty()) ArmWatch();
    });
}

void MxSwp08Server::PushChanges()
{
    if (m_clients.empty()) return;
    Watch();
    FlushAll();
    Sweep();
}

// Compares the live routes with m_seen and queues a connected message for each difference. It only
// fills the out buffers; sending is left to the caller's FlushAll.
void MxSwp08Server::Watch()
{
    const int n = MxPortCount();
    uint16_t now[MX_PORT_MAX];
    MxRouteSnapshot(now, n);
    if (n != m_ports) {
        // Another process changed the port count: nothing to tell output by output.
        m_ports = n;
        std::memcpy(m_seen, now, sizeof(uint16_t) * size_t(n));
        return;
    }
    for (int j = 0; j < n; ++j) {
        if (now[j] == m_seen[j]) continue;
        // Must precede the broadcast: Source reads m_seen, so the message would otherwise carry
        // the old source.
        m_seen[j] = now[j];
        Broadcast(MxSwp08Connected(j, Source(j)));
    }
}
