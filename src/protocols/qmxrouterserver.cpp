#include "qmxrouterserver.h"
#include "mxrouterid.h"

#include "core/mxroutemap.h"
#include "core/mxconfig.h"
#include "core/mxunit.h"
#include "platform/mxos.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kCaption = 32;  // bytes of a caption field, NUL included

QByteArray Line(int index, const QByteArray& text)
{
    return QByteArray::number(index) + ' ' + text + '\n';
}

// The indices a request named, ascending and each once: a block that names one
// output twice is echoed once, with the value it ended at.
std::vector<int> Named(const std::vector<bool>& named)
{
    std::vector<int> out;
    for (size_t j = 0; j < named.size(); ++j)
        if (named[j]) out.push_back(int(j));
    return out;
}

// What the sender of a change is told of: the entries that changed and those it
// could not change.
std::vector<int> Echoed(const std::vector<bool>& changed, const std::vector<bool>& skipped)
{
    std::vector<bool> both(changed.size());
    for (size_t j = 0; j < changed.size(); ++j) both[j] = changed[j] || skipped[j];
    return Named(both);
}

} // namespace

QMxRouterServer::QMxRouterServer(MxEventLoop& loop, int maxClients, MxUnit& unit) : m_loop(loop), m_unit(unit)
{
    std::memset(&m_seen, 0, sizeof m_seen);
    const int port = g_mxConfig ? m_unit.RouterPort() : 0;
    if (port == 0) return;

    m_device.uniqueId = MxRouterUniqueId(&m_idToKeep);
    m_storedName = MxRouterStoredName();
    m_listener.reset(new MxTcpListener(loop, uint16_t(port), maxClients, [this](int fd) { Accept(fd); },
                                       [this] { return int(m_clients.size()); }));
    if (!m_listener->Listening()) {
        std::printf("router port %d: %s\n", port, std::strerror(m_listener->Error()));
        std::fflush(stdout);
    }
}

QMxRouterServer::~QMxRouterServer()
{
    // May run after the block is gone: touch nothing of it, only drop the sockets.
    m_loop.Cancel(m_watchTimer);
    m_listener.reset();
    for (Client* c : m_clients) {
        m_loop.Unwatch(c->fd);
        MxOsClose(c->fd);
        delete c;
    }
    m_clients.clear();
}

// ---------------------------------------------------------------- connections

void QMxRouterServer::KeepMadeId()
{
    if (!m_idToKeep) return;
    m_idToKeep = false;
    MxRouterKeepId(m_device.uniqueId);
}

void QMxRouterServer::Accept(int fd)
{
    auto* c = new Client;
    c->server = this;
    c->fd = fd;
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    c->address = text;
    c->interest = EPOLLIN;
    if (!m_loop.Watch(fd, EPOLLIN, c)) {
        MxOsClose(fd);
        delete c;
        return;
    }
    if (m_clients.empty()) {
        Resync();
        ArmWatch();
    } else {
        Watch();  // earlier clients hear of pending changes before the prelude is cut
    }
    m_clients.push_back(c);
    Send(c, Prelude(c));
    Sweep();
}

void QMxRouterServer::OnClientEvents(Client* c, uint32_t events)
{
    if (events & EPOLLOUT) Flush(c);
    if (!c->closing && (events & EPOLLIN)) ReadFrom(c);
    else if (events & (EPOLLERR | EPOLLHUP)) c->closing = true;
    Sweep();
}

void QMxRouterServer::ReadFrom(Client* c)
{
    static thread_local char buf[64 * 1024];
    const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c->closing = true;
        return;
    }
    std::vector<MxRouterBlock> blocks;
    c->framer.Feed(buf, int(n), blocks);
    for (const MxRouterBlock& b : blocks) {
        if (c->closing) break;
        Handle(c, b);
    }
    StoreCaptions();  // once for all the label blocks of this read
}

void QMxRouterServer::Send(Client* c, const QByteArray& bytes)
{
    if (c->closing || bytes.isEmpty()) return;
    const char* data = bytes.constData();
    size_t size = size_t(bytes.size());
    if (c->Unsent() == 0) {
        // One write per block, as clients need: what the socket does not take now
        // follows from the buffer.
        const ssize_t n = send(c->fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(size)) return;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            c->closing = true;
            return;
        }
        if (n > 0) {
            data += n;
            size -= size_t(n);
        }
        c->out.clear();
        c->sent = 0;
    }
    c->out.append(data, size);
    if (c->Unsent() > kMaxUnsent) c->closing = true;  // a client that stopped reading
}

void QMxRouterServer::Flush(Client* c)
{
    while (c->Unsent()) {
        const ssize_t n = send(c->fd, c->out.data() + c->sent, c->Unsent(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c->closing = true;
            return;
        }
        c->sent += size_t(n);
    }
    std::string().swap(c->out);
    c->sent = 0;
}

void QMxRouterServer::Sweep()
{
    for (size_t i = 0; i < m_clients.size();) {
        Client* c = m_clients[i];
        if (!c->closing) {
            const uint32_t want = EPOLLIN | (c->Unsent() ? uint32_t(EPOLLOUT) : 0u);
            if (want != c->interest) {
                c->interest = want;
                m_loop.Change(c->fd, want, c);
            }
            ++i;
            continue;
        }
        // Its locks stay with its address: a client that reconnects still holds them.
        m_clients.erase(m_clients.begin() + long(i));
        m_loop.Unwatch(c->fd);
        MxOsClose(c->fd);
        c->fd = -1;
        m_loop.Retire(c);
    }
    if (m_clients.empty()) {
        m_loop.Cancel(m_watchTimer);
        m_watchTimer = 0;
    }
}

void QMxRouterServer::ArmWatch()
{
    m_loop.Cancel(m_watchTimer);
    m_watchTimer = m_loop.After(kWatchMs, [this] {
        m_watchTimer = 0;
        if (m_clients.empty()) return;
        Watch();
        Sweep();
        if (!m_clients.empty()) ArmWatch();
    });
}

void QMxRouterServer::PushChanges()
{
    if (m_clients.empty()) return;
    Watch();
    Sweep();
}

void QMxRouterServer::Broadcast(const QByteArray& bytes, const Client* except)
{
    for (Client* c : m_clients)
        if (c != except) Send(c, bytes);
}

void QMxRouterServer::BroadcastLocks(const std::vector<int>& outputs, const Client* except)
{
    for (Client* c : m_clients)
        if (c != except) Send(c, LocksBlock(c, outputs));
}

// ---------------------------------------------------------------- the watch

void QMxRouterServer::Resync()
{
    const int n = MxPortCount();
    m_seen.ports = n;
    MxRouteSnapshotBytes(m_seen.routes, n);
    MxSharedRead(m_seen.inputs, g_mxConfig->acCaptionInput, size_t(n) * kCaption);
    MxSharedRead(m_seen.outputs, g_mxConfig->acCaptionOutput, size_t(n) * kCaption);
}

void QMxRouterServer::Watch()
{
    const int n = MxPortCount();
    if (n != m_seen.ports) {
        // Another process changed the port count: clients learn the new size when
        // they reconnect; there is nothing to tell them line by line.
        Resync();
        return;
    }
    const size_t captionBytes = size_t(n) * kCaption;
    // Other threads and processes write the block meanwhile: compare a copy.
    Seen now;
    MxRouteSnapshotBytes(now.routes, n);  // a change of this process is told whole
    MxSharedRead(now.inputs, g_mxConfig->acCaptionInput, captionBytes);
    MxSharedRead(now.outputs, g_mxConfig->acCaptionOutput, captionBytes);
    const bool routes = std::memcmp(m_seen.routes, now.routes, size_t(n) * 2) != 0;
    const bool inputs = std::memcmp(m_seen.inputs, now.inputs, captionBytes) != 0;
    const bool outputs = std::memcmp(m_seen.outputs, now.outputs, captionBytes) != 0;
    if (!routes && !inputs && !outputs) return;

    std::vector<int> changedRoutes, changedInputs, changedOutputs;
    for (int j = 0; routes && j < n; ++j) {
        uint16_t route = MxMapGet(now.routes, j);
        if (route == MxMapGet(m_seen.routes, j)) continue;
        MxMapSet(m_seen.routes, j, route);
        if (route < n) changedRoutes.push_back(j);  // an unrouted output has no line
    }
    auto captions = [n](char (*seen)[32], char (*live)[32], std::vector<int>& changed) {
        for (int j = 0; j < n; ++j) {
            if (std::memcmp(seen[j], live[j], kCaption) == 0) continue;
            if (strncmp(seen[j], live[j], kCaption - 1) != 0) changed.push_back(j);
            std::memcpy(seen[j], live[j], kCaption);
        }
    };
    if (inputs) captions(m_seen.inputs, now.inputs, changedInputs);
    if (outputs) captions(m_seen.outputs, now.outputs, changedOutputs);

    QByteArray push;
    if (!changedInputs.empty()) push += LabelsBlock(true, changedInputs);
    if (!changedOutputs.empty()) push += LabelsBlock(false, changedOutputs);
    if (!changedRoutes.empty()) push += RoutingBlock(changedRoutes);
    Broadcast(push);
}

// ---------------------------------------------------------------- requests

void QMxRouterServer::Handle(Client* c, const MxRouterBlock& block)
{
    Watch();  // changes made elsewhere go out before this answer and its echo
    MxRouterRequest r = MxRouterRead(block, m_seen.ports);
    if (!r.ok) {
        Send(c, kMxRouterNak);
        return;
    }
    if (r.kind == MxRouterKind::Ping) {
        Send(c, kMxRouterAck);
    } else if (r.dump) {
        Send(c, kMxRouterAck + Dump(c, r.kind));
    } else if (r.kind == MxRouterKind::Routing) {
        HandleRoutes(c, r);
    } else if (r.kind == MxRouterKind::Locks) {
        HandleLocks(c, r);
    } else if (r.kind == MxRouterKind::Device) {
        HandleName(c, r);
    } else {
        HandleLabels(c, r);
    }
}

// Lines for outputs that another address locked are skipped and the rest applied as
// one change. Lines that change nothing are taken and told to nobody. The sender's
// echo names what changed and what was skipped, as it now stands, so that its view
// of the skipped ones stays true; the others hear of what changed.
void QMxRouterServer::HandleRoutes(Client* c, const MxRouterRequest& r)
{
    const size_t ports = size_t(m_seen.ports);
    std::vector<bool> skipped(ports, false), applied(ports, false), changed(ports, false);
    std::vector<uint16_t> wanted(ports, 0);  // a line named twice: the last one counts
    for (const auto& route : r.routes) {
        if (m_locks.LockedByOther(route.output, c->address)) {
            skipped[size_t(route.output)] = true;
            continue;
        }
        applied[size_t(route.output)] = true;
        wanted[size_t(route.output)] = uint16_t(route.input);
    }
    std::vector<unsigned short> outputs, inputs;
    for (size_t j = 0; j < ports; ++j) {
        if (!applied[j] || MxRouteGet(int(j)) == wanted[j]) continue;
        changed[j] = true;
        outputs.push_back(uint16_t(j));
        inputs.push_back(wanted[j]);
    }
    if (Named(applied).empty()) {
        Send(c, kMxRouterNak);
        return;
    }
    if (!outputs.empty()) m_unit.MxCmdRoutes(outputs.data(), inputs.data(), int(outputs.size()));
    for (unsigned short j : outputs) MxMapSet(m_seen.routes, j, MxRouteGet(j));
    const std::vector<int> echo = Echoed(changed, skipped);
    Send(c, echo.empty() ? QByteArray(kMxRouterAck) : kMxRouterAck + RoutingBlock(echo));
    if (!outputs.empty()) Broadcast(RoutingBlock(Named(changed)), c);
}

// Output labels follow the routing rule: a locked output keeps its label.
void QMxRouterServer::HandleLabels(Client* c, const MxRouterRequest& r)
{
    const bool input = r.kind == MxRouterKind::InputLabels;
    char (*live)[32] = input ? g_mxConfig->acCaptionInput : g_mxConfig->acCaptionOutput;
    char (*seen)[32] = input ? m_seen.inputs : m_seen.outputs;
    const size_t ports = size_t(m_seen.ports);
    std::vector<bool> skipped(ports, false), applied(ports, false), changed(ports, false);
    // Compared with the labels as they were, so a line named twice counts once.
    std::vector<char> before(ports * kCaption);
    MxSharedRead(before.data(), live, before.size());
    for (const auto& label : r.labels) {
        if (!input && m_locks.LockedByOther(label.index, c->address)) {
            skipped[size_t(label.index)] = true;
            continue;
        }
        QByteArray text = MxRouterCaptionText(label.utf8, label.index, kCaption - 1);
        MxFieldSet(live[label.index], kCaption, text.constData(), size_t(text.size()));
        MxSharedRead(seen[label.index], live[label.index], kCaption);
        applied[size_t(label.index)] = true;
    }
    if (Named(applied).empty()) {
        Send(c, kMxRouterNak);
        return;
    }
    bool any = false;
    for (size_t j = 0; j < ports; ++j) {
        changed[j] = applied[j] && strncmp(&before[j * kCaption], seen[j], kCaption - 1) != 0;
        any = any || changed[j];
    }
    const std::vector<int> echo = Echoed(changed, skipped);
    Send(c, echo.empty() ? QByteArray(kMxRouterAck) : kMxRouterAck + LabelsBlock(input, echo));
    if (any) Broadcast(LabelsBlock(input, Named(changed)), c);
    // Every label block taken stores caption.ini from the block, also one that changes
    // no label: the web interface stores the scene captions it wrote into the block so.
    m_captionsChanged = true;
}

void QMxRouterServer::StoreCaptions()
{
    if (!m_captionsChanged) return;
    m_captionsChanged = false;
    // The answers leave before the captions file is written and synced.
    for (Client* c : m_clients)
        if (!c->closing) Flush(c);
    m_unit.SaveCaption();
    m_unit.MxCaptionsStored();  // the touch pages redraw their captions
}

// A lock block is taken whole or refused whole; lines that change nothing (freeing
// a free output, locking one's own) are answered without a push.
void QMxRouterServer::HandleLocks(Client* c, const MxRouterRequest& r)
{
    for (const auto& lock : r.locks) {
        if (lock.state != 'F' && m_locks.LockedByOther(lock.output, c->address)) {
            Send(c, kMxRouterNak);
            return;
        }
    }
    std::vector<bool> changed(size_t(m_seen.ports), false);
    for (const auto& lock : r.locks) {
        if (m_locks.Set(lock.output, lock.state == 'O' ? c->address : QByteArray()))
            changed[size_t(lock.output)] = true;
    }
    const std::vector<int> outputs = Named(changed);
    if (outputs.empty()) {
        Send(c, kMxRouterAck);
        return;
    }
    Send(c, kMxRouterAck + LocksBlock(c, outputs));
    BroadcastLocks(outputs, c);
}

// The friendly name is kept in setup.ini before it is announced; a name that
// could not be kept is refused.
void QMxRouterServer::HandleName(Client* c, const MxRouterRequest& r)
{
    if (r.friendlyName == m_storedName) {
        Send(c, kMxRouterAck);
        return;
    }
    if (!MxRouterStoreName(r.friendlyName)) {
        Send(c, kMxRouterNak);
        return;
    }
    m_storedName = r.friendlyName;
    const QByteArray push = MxRouterNameBlock(FriendlyName());
    Send(c, kMxRouterAck + push);
    Broadcast(push, c);
}

QByteArray QMxRouterServer::FriendlyName() const
{
    return m_storedName.isEmpty() ? MxRouterDefaultName(m_seen.ports) : m_storedName;
}

// ---------------------------------------------------------------- blocks

std::vector<int> QMxRouterServer::AllPorts() const
{
    std::vector<int> all(size_t(m_seen.ports));
    for (int j = 0; j < m_seen.ports; ++j) all[size_t(j)] = j;
    return all;
}

QByteArray QMxRouterServer::RoutingBlock(const std::vector<int>& outputs) const
{
    QByteArray b = MxRouterHeader(MxRouterKind::Routing);
    b += '\n';
    for (int j : outputs) {
        uint16_t input = MxMapGet(m_seen.routes, j);
        if (input < m_seen.ports) b += Line(j, QByteArray::number(input));
    }
    return b + '\n';
}

QByteArray QMxRouterServer::LabelsBlock(bool input, const std::vector<int>& indices) const
{
    QByteArray b = MxRouterHeader(input ? MxRouterKind::InputLabels : MxRouterKind::OutputLabels);
    b += '\n';
    const char (*seen)[32] = input ? m_seen.inputs : m_seen.outputs;
    for (int j : indices) b += Line(j, MxRouterLabelText(seen[j], kCaption - 1));
    return b + '\n';
}

QByteArray QMxRouterServer::LocksBlock(const Client* c, const std::vector<int>& outputs) const
{
    QByteArray b = MxRouterHeader(MxRouterKind::Locks);
    b += '\n';
    for (int j : outputs) b += Line(j, QByteArray(1, m_locks.View(j, c->address)));
    return b + '\n';
}

QByteArray QMxRouterServer::Dump(const Client* c, MxRouterKind kind) const
{
    switch (kind) {
    case MxRouterKind::Preamble: return MxRouterPreambleBlock();
    case MxRouterKind::Device: {
        MxRouterDevice d = m_device;
        d.ports = m_seen.ports;
        d.modelName = MxRouterModelName(d.ports);
        d.friendlyName = FriendlyName();
        return MxRouterDeviceBlock(d);
    }
    case MxRouterKind::InputLabels: return LabelsBlock(true, AllPorts());
    case MxRouterKind::OutputLabels: return LabelsBlock(false, AllPorts());
    case MxRouterKind::Locks: return LocksBlock(c, AllPorts());
    case MxRouterKind::Routing: return RoutingBlock(AllPorts());
    case MxRouterKind::Configuration: return MxRouterConfigurationBlock();
    case MxRouterKind::InputStatus: return MxRouterStatusBlock(true, m_seen.ports);
    case MxRouterKind::OutputStatus: return MxRouterStatusBlock(false, m_seen.ports);
    case MxRouterKind::EndPrelude: return MxRouterEndPrelude();
    default: return QByteArray();
    }
}

QByteArray QMxRouterServer::Prelude(const Client* c)
{
    QByteArray p;
    for (MxRouterKind k : {MxRouterKind::Preamble, MxRouterKind::Device, MxRouterKind::InputLabels,
                           MxRouterKind::OutputLabels, MxRouterKind::Locks, MxRouterKind::Routing,
                           MxRouterKind::Configuration})
        p += Dump(c, k);
    return p + MxRouterEndPrelude();
}
