// Routing operations: they write only the live route map. Callers convert from the
// 1-based numbers of operators and protocols and check ranges. The pass loop is woken
// only when an entry really changed: a command that leaves the map as it was costs no
// extra pass. Each operation is one change for the commit (MxRouteChange), so a
// salvo goes to the matrix board in one frame.
#include "qmxcomm.h"
#include "mxroutemap.h"

namespace {

// Sets one entry; true when its value changed.
bool SetEntry(int output, uint16_t input)
{
    if (MxRouteGet(output) == input) return false;
    MxRouteSet(output, input);
    return true;
}

} // namespace

void QMxComm::MxCmdOneToOne(unsigned short input, unsigned short output)
{
    if (output >= MX_MAP_ENTRIES) return;  // never outside the map
    bool changed;
    {
        MxRouteChange change;
        changed = SetEntry(output, input);
    }
    if (changed) MxMapChanged();
}

void QMxComm::MxCmdOneToSome(unsigned short input, unsigned short* outputs, int count)
{
    bool changed = false;
    {
        MxRouteChange change;
        for (int i = 0; i < count; ++i)
            if (outputs[i] < MX_MAP_ENTRIES) changed |= SetEntry(outputs[i], input);
    }
    if (changed) MxMapChanged();
}

void QMxComm::MxCmdRoutes(const unsigned short* outputs, const unsigned short* inputs, int count)
{
    bool changed = false;
    {
        MxRouteChange change;
        for (int i = 0; i < count; ++i)
            if (outputs[i] < MX_MAP_ENTRIES) changed |= SetEntry(outputs[i], inputs[i]);
    }
    if (changed) MxMapChanged();
}

void QMxComm::MxCmdMap(unsigned short* map)
{
    const int n = MxPortCount();
    bool changed = false;
    {
        MxRouteChange change;
        for (int j = 0; j < n; ++j) changed |= SetEntry(j, map[j]);
    }
    if (changed) MxMapChanged();
}

void QMxComm::MxCmdOneToAll(unsigned short input)
{
    const int n = MxPortCount();
    bool changed = false;
    {
        MxRouteChange change;
        for (int j = 0; j < n; ++j) changed |= SetEntry(j, input);
    }
    if (changed) MxMapChanged();
}

void QMxComm::MxCmdAllToAll()
{
    const int n = MxPortCount();
    bool changed = false;
    {
        MxRouteChange change;
        for (int j = 0; j < n; ++j) changed |= SetEntry(j, uint16_t(j));
    }
    if (changed) MxMapChanged();
}

void QMxComm::MxCmdAllToNone()
{
    const int n = MxPortCount();
    bool changed = false;
    {
        MxRouteChange change;
        for (int j = 0; j < n; ++j) changed |= SetEntry(j, MX_ROUTE_NONE);
    }
    if (changed) MxMapChanged();
}

void QMxComm::MxCmdOneToNone(unsigned short input)
{
    const int n = MxPortCount();
    bool changed = false;
    {
        MxRouteChange change;
        for (int j = 0; j < n; ++j)
            if (MxRouteGet(j) == input) changed |= SetEntry(j, MX_ROUTE_NONE);
    }
    if (changed) MxMapChanged();
}
