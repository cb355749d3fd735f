// The router endpoint's change watch: what changed in the live map and the captions
// since the clients were last told, pushed to all of them as blocks.
#include "qmxrouterserver.h"

#include "core/mxconfig.h"
#include "core/mxroutemap.h"

#include <cstring>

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
