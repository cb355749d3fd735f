// Routing operations: they write only the live route map. Callers convert from the
// 1-based numbers of operators and protocols and check ranges. The pass loop is woken
// only when an entry really changed: a command that leaves the map as it was costs no
// extra pass. Each operation is one change for the commit (MxRouteChange), so a
// salvo goes to the matrix board in one frame, and one telling for the event
// listener, made while the change is held so that tellings keep the changes' order.
#include "qmxcomm.h"
#include "mxroutemap.h"

namespace {

// The entries one change set, kept in buf for the listener only when there is one.
// Each entry changes at most once per change (a second set of it finds the value),
// so buf needs MX_MAP_ENTRIES places.
class Edits {
public:
    Edits(MxEventListener* l, MxRouteEdit* buf) : m_listener(l), m_edits(buf) {}
    Edits(const Edits&) = delete;
    Edits& operator=(const Edits&) = delete;

    // Sets one entry; true when its value changed.
    bool Set(int output, uint16_t input)
    {
        if (output < 0 || output >= MX_MAP_ENTRIES) return false;  // never outside the map
        const uint16_t before = MxRouteGet(output);
        if (before == input) return false;
        MxRouteSet(output, input);
        m_any = true;
        if (m_listener) m_edits[m_count++] = MxRouteEdit{uint16_t(output), before, input};
        return true;
    }
    bool Any() const { return m_any; }
    void Tell(const MxSource& src) const
    {
        if (m_listener && m_count > 0) m_listener->RoutesChanged(src, m_edits, m_count);
    }

private:
    MxEventListener* m_listener;
    bool m_any = false;
    int m_count = 0;
    MxRouteEdit* m_edits;
};

} // namespace

// Runs body(edits) as one change, tells the listener, then wakes the commit.
template <class Body>
static void Change(QMxComm& comm, const MxSource& src, Body&& body)
{
    MxRouteEdit buf[MX_MAP_ENTRIES];
    Edits edits(comm.Events(), buf);
    {
        MxRouteChange change;
        body(edits);
        edits.Tell(src);
    }
    if (edits.Any()) comm.MxRoutesChanged();
}

void QMxComm::MxCmdOneToOne(unsigned short input, unsigned short output, const MxSource& src)
{
    Change(*this, src, [&](Edits& e) { e.Set(output, input); });
}

void QMxComm::MxCmdOneToSome(unsigned short input, unsigned short* outputs, int count, const MxSource& src)
{
    Change(*this, src, [&](Edits& e) {
        for (int i = 0; i < count; ++i) e.Set(outputs[i], input);
    });
}

void QMxComm::MxCmdRoutes(const unsigned short* outputs, const unsigned short* inputs, int count,
                          const MxSource& src)
{
    Change(*this, src, [&](Edits& e) {
        for (int i = 0; i < count; ++i) e.Set(outputs[i], inputs[i]);
    });
}

void QMxComm::MxCmdMap(unsigned short* map, const MxSource& src)
{
    const int n = MxPortCount();
    Change(*this, src, [&](Edits& e) {
        for (int j = 0; j < n; ++j) e.Set(j, map[j]);
    });
}

void QMxComm::MxCmdOneToAll(unsigned short input, const MxSource& src)
{
    const int n = MxPortCount();
    Change(*this, src, [&](Edits& e) {
        for (int j = 0; j < n; ++j) e.Set(j, input);
    });
}

void QMxComm::MxCmdAllToAll(const MxSource& src)
{
    const int n = MxPortCount();
    Change(*this, src, [&](Edits& e) {
        for (int j = 0; j < n; ++j) e.Set(j, uint16_t(j));
    });
}

void QMxComm::MxCmdAllToNone(const MxSource& src)
{
    const int n = MxPortCount();
    Change(*this, src, [&](Edits& e) {
        for (int j = 0; j < n; ++j) e.Set(j, MX_ROUTE_NONE);
    });
}

void QMxComm::MxCmdOneToNone(unsigned short input, const MxSource& src)
{
    const int n = MxPortCount();
    Change(*this, src, [&](Edits& e) {
        for (int j = 0; j < n; ++j)
            if (MxRouteGet(j) == input) e.Set(j, MX_ROUTE_NONE);
    });
}

bool QMxComm::MxRecallRoutes(int n, const MxSource& src)
{
    if (!g_mxConfig || n < 1 || n > MxSceneCount()) return false;
    uint16_t map[MX_MAP_ENTRIES];
    const int ports = MxPortCount();
    const uint8_t* scene = MxMapBytes(g_mxConfig, n);
    for (int j = 0; j < ports; ++j) map[j] = MxMapGet(scene, j);
    MxRouteEdit buf[MX_MAP_ENTRIES];
    Edits edits(Events(), buf);
    {
        MxRouteChange change;  // the whole scene in one frame
        for (int j = 0; j < ports; ++j) edits.Set(j, map[j]);
        edits.Tell(src);
    }
    MxMapChanged();  // also when unchanged: a recall always commits
    {
        std::lock_guard<std::mutex> hold(m_recallLock);
        m_recallSource = src;
        m_recallScene = n;
    }
    if (MxEventListener* l = Events()) l->SceneRecalled(src, n);
    return true;
}
