// The router endpoint's requests: each block a client sends, read, applied and
// answered, and the blocks of the answers and pushes.
#include "qmxrouterserver.h"
#include "mxrouterid.h"

#include "core/mxconfig.h"
#include "core/mxcounters.h"
#include "core/mxroutemap.h"
#include "core/mxunit.h"

#include <cstring>

namespace {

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

void QMxRouterServer::Handle(Client* c, const MxRouterBlock& block)
{
    Watch();  // changes made elsewhere go out before this answer and its echo
    MxRouterRequest r = MxRouterRead(block, m_seen.ports);
    if (!r.ok) {
        Send(c, kMxRouterNak);
        return;
    }
    if (r.kind != MxRouterKind::Ping) MxCountCommand(c->source.way);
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
    if (!outputs.empty()) m_unit.MxCmdRoutes(outputs.data(), inputs.data(), int(outputs.size()), c->source);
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
    m_captionSource = c->source;
}

void QMxRouterServer::StoreCaptions()
{
    if (!m_captionsChanged) return;
    m_captionsChanged = false;
    // The answers leave before the captions file is written and synced.
    for (Client* c : m_clients)
        c->conn.Flush();
    m_unit.SaveCaption(m_captionSource);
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
    MxEventListener* events = m_unit.Events();
    for (const auto& lock : r.locks) {
        if (!m_locks.Set(lock.output, lock.state == 'O' ? c->address : QByteArray())) continue;
        changed[size_t(lock.output)] = true;
        if (events) events->LockChanged(c->source, lock.output, lock.state == 'O');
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
