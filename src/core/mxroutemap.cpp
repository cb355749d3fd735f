#include "mxroutemap.h"
#include "mxconfig.h"

namespace {

// Held for a few hundred byte writes at most; the commit waits that long at worst.
std::mutex& ChangeMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

MxRouteChange::MxRouteChange() : m_hold(ChangeMutex()) {}

MxRouteChange::~MxRouteChange() = default;

void MxRouteSnapshot(uint16_t* out, int n)
{
    std::lock_guard<std::mutex> hold(ChangeMutex());
    for (int j = 0; j < n; ++j) out[j] = MxRouteGet(j);
}

void MxRouteSnapshotBytes(uint8_t* out, int n)
{
    std::lock_guard<std::mutex> hold(ChangeMutex());
    MxSharedRead(out, g_mxConfig->anRouteMap, size_t(n) * 2);
}
