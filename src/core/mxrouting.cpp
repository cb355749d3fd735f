// Routing operations: they write only the live route map. Callers convert from the
// 1-based numbers of operators and protocols and check ranges.
#include "qmxcomm.h"

void QMxComm::MxCmdOneToOne(unsigned short input, unsigned short output)
{
    if (output >= MX_MAP_ENTRIES) return;  // never outside the map
    MxRouteSet(output, input);
    MxWake();
}

void QMxComm::MxCmdOneToSome(unsigned short input, unsigned short* outputs, int count)
{
    for (int i = 0; i < count; ++i)
        if (outputs[i] < MX_MAP_ENTRIES) MxRouteSet(outputs[i], input);
    MxWake();
}

void QMxComm::MxCmdMap(unsigned short* map)
{
    const int n = MxPortCount();
    for (int j = 0; j < n; ++j) MxRouteSet(j, map[j]);
    MxWake();
}

void QMxComm::MxCmdOneToAll(unsigned short input)
{
    const int n = MxPortCount();
    for (int j = 0; j < n; ++j) MxRouteSet(j, input);
    MxWake();
}

void QMxComm::MxCmdAllToAll()
{
    const int n = MxPortCount();
    for (int j = 0; j < n; ++j) MxRouteSet(j, uint16_t(j));
    MxWake();
}

void QMxComm::MxCmdAllToNone()
{
    const int n = MxPortCount();
    for (int j = 0; j < n; ++j) MxRouteSet(j, MX_ROUTE_NONE);
    MxWake();
}

void QMxComm::MxCmdOneToNone(unsigned short input)
{
    const int n = MxPortCount();
    for (int j = 0; j < n; ++j)
        if (MxRouteGet(j) == input) MxRouteSet(j, MX_ROUTE_NONE);
    MxWake();
}
