/*
 * Turns each change callback into one MxEvent for the log it owns. Most callbacks go through Add;
 * a route change builds its own event because it carries a list. Outputs and inputs arrive counted
 * from 0 and are recorded from 1, and Undo puts the live map into the same numbering before it
 * asks the log. The log has to be started before the first record, and the stop recorded before
 * the log is stopped.
 */
#include "mxeventwire.h"

#include "core/mxconfig.h"
#include "core/mxroutemap.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"

namespace {

// The two enums are matched by name, not by value; Unit is the starting value should the lookup
// leave w untouched.
MxEventWay Way(MxWayIn way)
{
    MxEventWay w = MxEventWay::Unit;
    MxEventWayFromName(MxWayInName(way), &w);
    return w;
}

// 0-based input or off, as the log numbers it (from 1, 0 for off).
int Input(uint16_t v)
{
    return v == MX_ROUTE_NONE ? 0 : int(v) + 1;
}

} // namespace

MxEventWire::MxEventWire()
    : m_log(MxBoardPath("/home/app/data/"), MxEventReadSettings(MxBoardPath(MX_PATH_SETUP)))
{
    m_log.Start();
    MxEvent e;
    e.kind = MxEventKind::Start;
    // A log whose last number is 0 has no earlier end to judge, so a first start carries no text.
    if (m_log.LastSeq() > 0 && !m_log.EndedClean()) e.text = "after an unclean end";
    m_log.Record(std::move(e));
}

MxEventWire::~MxEventWire()
{
    MxEvent e;
    e.kind = MxEventKind::Stop;
    m_log.Record(std::move(e));
    m_log.Stop();
}

void MxEventWire::Add(const MxSource& src, MxEventKind kind, int number, std::string text)
{
    if (!m_log.On()) return;
    MxEvent e;
    e.kind = kind;
    e.way = Way(src.way);
    e.peer = src.peer;
    e.number = number;
    e.text = std::move(text);
    m_log.Record(std::move(e));
}

void MxEventWire::RoutesChanged(const MxSource& src, const MxRouteEdit* changes, int count)
{
    if (!m_log.On()) return;
    MxEvent e;
    e.kind = MxEventKind::Route;
    e.way = Way(src.way);
    e.peer = src.peer;
    e.routes.reserve(size_t(count));
    // Output 4 going from input 2 to off is recorded as {5, 3, 0}.
    for (int i = 0; i < count; ++i)
        e.routes.push_back({int(changes[i].output) + 1, Input(changes[i].before), Input(changes[i].after)});
    m_log.Record(std::move(e));
}

void MxEventWire::SceneSaved(const MxSource& src, int scene)
{
    Add(src, MxEventKind::SceneSave, scene, std::string());
}

void MxEventWire::SceneRecalled(const MxSource& src, int scene)
{
    Add(src, MxEventKind::SceneRecall, scene, std::string());
}

void MxEventWire::CaptionChanged(const MxSource& src, Caption kind, int index, const char* /*before*/,
                                 const char* after)
{
    const char* what = kind == Caption::Input ? "input=" : kind == Caption::Output ? "output=" : "scene=";
    // Scene numbers pass unchanged, while inputs and outputs gain 1: input index 0 renamed to
    // "Cam" gives number 1 and text "input=Cam". The old caption is not recorded.
    Add(src, MxEventKind::Caption, kind == Caption::Scene ? index : index + 1, what + std::string(after));
}

void MxEventWire::SettingsSaved(const MxSource& src)
{
    // -1 is passed where the event has no number, since 0 could be read as one.
    Add(src, MxEventKind::Settings, -1, std::string());
}

void MxEventWire::LockChanged(const MxSource& src, int output, bool locked)
{
    Add(src, MxEventKind::Lock, output + 1, locked ? "locked" : "free");
}

void MxEventWire::SpliceStored(const MxSource& src, int scene)
{
    Add(src, MxEventKind::Splice, scene, "stored");
}

void MxEventWire::SpliceRecalled(const MxSource& src, int scene)
{
    Add(src, MxEventKind::Splice, scene, "recalled");
}

void MxEventWire::AddressChanged(const MxSource& src, int iface, const char* values)
{
    Add(src, MxEventKind::Address, iface, values);
}

void MxEventWire::StoreFailed(const char* file)
{
    Add(MxUnitSource(), MxEventKind::StoreFailed, -1, file);
}

void MxEventWire::PortFailed(const char* port, const char* what)
{
    Add(MxUnitSource(), MxEventKind::PortFailed, -1, std::string(port) + ' ' + what);
}

void MxEventWire::LoginTried(const MxSource& src, const char* role, bool ok)
{
    Add(src, ok ? MxEventKind::Login : MxEventKind::LoginFailed, -1, role);
}

void MxEventWire::Restored(const MxSource& src)
{
    Add(src, MxEventKind::Restore, -1, std::string());
}

MxUndo MxEventWire::Undo(uint64_t seq) const
{
    const int n = MxPortCount();
    // With no ports the vector still has one element, so data() points at real storage; the loop
    // below then adds nothing.
    std::vector<uint16_t> map(size_t(n > 0 ? n : 1));
    MxRouteSnapshot(map.data(), n);
    std::vector<int> current;
    for (int i = 0; i < n; ++i) current.push_back(Input(map[size_t(i)]));
    return m_log.Undo(seq, current);
}
