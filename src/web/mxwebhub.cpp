#include "mxwebhub.h"

#include "platform/mxboardroot.h"
#include "platform/mxclock.h"
#include "platform/mxos.h"

#include <QJsonDocument>
#include <vector>

namespace {

std::shared_ptr<const std::string> Text(const QJsonObject& o)
{
    return std::make_shared<const std::string>(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

} // namespace

MxWebHub::MxWebHub(MxWebState& state, MxWebSessions& sessions, Sink sink)
    : m_state(state), m_sessions(sessions), m_sink(std::move(sink)),
      m_splicePath(MxBoardPath(kMxSpliceTextPath)),
      m_follower([this] { Kick(); })
{
}

MxWebHub::~MxWebHub()
{
    Stop();
}

void MxWebHub::Start()
{
    m_thread = std::thread([this] { Run(); });
    m_follower.Start();
}

void MxWebHub::Stop()
{
    m_follower.Stop();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void MxWebHub::Kick()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_kicked = true;
    }
    m_wake.notify_all();
}

size_t MxWebHub::Pages()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pages.size() + m_joining.size();
}

void MxWebHub::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    std::vector<Out> outs;
    uint64_t readMs = 0, changedMs = 0;
    while (!m_stop) {
        // A kick that comes while this round writes is seen by the next round.
        const bool kicked = m_kicked;
        m_kicked = false;
        outs.clear();
        // Always stamped, so that the next look compares with what this one read.
        const bool changed = StampChanged();
        const uint64_t now = MxClockMs();
        if (kicked || changed) changedMs = now;
        const bool whole = kicked || changed || !m_joining.empty();
        if (whole || now - readMs >= uint64_t(kIdleMs)) {
            readMs = now;
            PollLocked(&outs, whole);
            JoinLocked(&outs);
            Deliver(lock, outs);
        }
        const bool quiet = now - changedMs >= uint64_t(kQuietAfterMs);
        const int ms = m_pages.empty() && m_joining.empty() ? kIdleMs
                       : !m_follower.Up()                   ? kUnpushedMs
                       : quiet                              ? kQuietMs
                                                            : kPagesMs;
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_kicked; });
    }
}

bool MxWebHub::StampChanged()
{
    m_state.Block().Stamp(&m_stampNow);
    // The text's file stamp, not its bytes: one call instead of four; every write
    // of it changes the change time.
    FileStamp splice;
    struct stat st;
    if (MxOsStat(m_splicePath.c_str(), &st) == 0)
        splice = {(long long)st.st_ino, (long long)st.st_size,
                  st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    const MxWebSetupValues setup = m_state.Setup().Values();
    const bool changed = m_stampNow != m_stamp || splice != m_splice || setup.friendlyName != m_name ||
                         setup.operatorLogin != m_operatorLogin;
    m_stamp.swap(m_stampNow);
    m_splice = splice;
    if (setup.friendlyName != m_name) m_name = setup.friendlyName;
    m_operatorLogin = setup.operatorLogin;
    return changed;
}

void MxWebHub::Deliver(std::unique_lock<std::mutex>& lock, const std::vector<Out>& outs)
{
    if (outs.empty()) return;
    // A page closed meanwhile is passed over by the sink's side.
    for (const Out& o : outs)
        if (o.close) m_pages.erase(o.page);
    lock.unlock();
    for (const Out& o : outs) m_sink(o.page, o.text, o.close);
    lock.lock();
}

QJsonObject MxWebHub::SessionJson(bool installer, bool operatorLogin)
{
    return QJsonObject{{"installer", installer}, {"operatorLogin", operatorLogin}};
}

void MxWebHub::PollLocked(std::vector<Out>* outs, bool whole)
{
    QJsonObject change;
    if (whole || !StatusLocked(&change)) ChangeLocked(&change);
    TellLocked(change, outs);
}

void MxWebHub::Republished()
{
    for (auto& bySession : m_whole)
        for (auto& text : bySession) text.reset();
}

void MxWebHub::ChangeLocked(QJsonObject* change)
{
    const QJsonObject now = m_state.Read(&m_status);
    *change = QJsonObject{{"type", "state"}};
    const bool wasRunning = m_published.value("running").toBool();
    const bool running = now.value("running").toBool();
    if (running && !wasRunning) {
        *change = now;  // back: the whole state
        (*change)["type"] = "state";
    } else if (!running && wasRunning) {
        (*change)["running"] = false;
    } else {
        for (auto it = now.begin(); it != now.end(); ++it)
            if (m_published.value(it.key()) != it.value()) (*change)[it.key()] = it.value();
    }
    if (now != m_published) {
        m_published = now;
        Republished();
    }
}

bool MxWebHub::StatusLocked(QJsonObject* change)
{
    const MxWebStatus now = m_state.ReadStatus();
    if (now.running != m_status.running || now.seen != m_status.seen) return false;
    // Nothing to build while it stands (the unit stopped keeps its last status).
    if (now == m_status || !now.seen) return true;
    m_status = now;
    const QJsonObject status = MxWebState::StatusJson(now);
    m_published["status"] = status;
    Republished();
    *change = QJsonObject{{"type", "state"}, {"status", status}};
    return true;
}

void MxWebHub::TellLocked(const QJsonObject& change, std::vector<Out>* outs)
{
    // Each page's session as it is now; a page whose session changed hears of it
    // with this message. Everything behind the login: pages without it are closed.
    // The setup as this round's stamp found it.
    const bool operatorLogin = m_operatorLogin;
    m_same.clear();
    m_told.clear();
    for (auto& p : m_pages) {
        if (p.second.closing) continue;
        const bool installer = m_sessions.Alive(p.second.token);
        if (operatorLogin && !installer) {
            p.second.closing = true;
            outs->push_back({p.first, nullptr, true});
            continue;
        }
        if (installer != p.second.installer || operatorLogin != p.second.operatorLogin) {
            p.second.installer = installer;
            p.second.operatorLogin = operatorLogin;
            m_told.push_back(p.first);
        } else {
            m_same.push_back(p.first);
        }
    }
    // Made into text once for all pages whose session stands.
    if (change.size() > 1 && !m_same.empty()) {
        const auto text = Text(change);
        for (uint64_t c : m_same) outs->push_back({c, text, false});
    }
    for (uint64_t c : m_told) {
        const Page& page = m_pages[c];
        QJsonObject message = change;
        message["type"] = "state";
        message["session"] = SessionJson(page.installer, page.operatorLogin);
        outs->push_back({c, Text(message), false});
    }
}

void MxWebHub::AddPage(uint64_t page, const std::string& token)
{
    // The whole state is built by the watch, ordered with the changes.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_joining.push_back({page, token});
        m_kicked = true;
    }
    m_wake.notify_all();
}

void MxWebHub::JoinLocked(std::vector<Out>* outs)
{
    if (m_joining.empty()) return;
    // The pages already open heard of any change in PollLocked; now the new ones get
    // the whole state as published, so none misses or reorders a change.
    const bool operatorLogin = m_operatorLogin;
    std::vector<Joining> joining;
    joining.swap(m_joining);
    for (const Joining& j : joining) {
        Page& page = m_pages[j.page];
        page.token = j.token;
        page.installer = m_sessions.Alive(j.token);
        page.operatorLogin = operatorLogin;
        std::shared_ptr<const std::string>& text = m_whole[page.installer][page.operatorLogin];
        if (!text) {
            QJsonObject whole = m_published;
            whole["type"] = "state";
            whole["session"] = SessionJson(page.installer, page.operatorLogin);
            text = Text(whole);
        }
        outs->push_back({j.page, text, false});
    }
}

void MxWebHub::Rebind(const std::string& from, const std::string& to)
{
    if (from.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& p : m_pages)
            if (p.second.token == from) p.second.token = to;
        for (Joining& j : m_joining)
            if (j.token == from) j.token = to;
        m_kicked = true;
    }
    m_wake.notify_all();
}

void MxWebHub::RemovePage(uint64_t page)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pages.erase(page);
    for (auto it = m_joining.begin(); it != m_joining.end(); ++it)
        if (it->page == page) {
            m_joining.erase(it);
            break;
        }
}
