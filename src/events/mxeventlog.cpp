#include "mxeventlog.h"

#include "mxsyslog.h"
#include "platform/mxclock.h"
#include "platform/mxfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <pthread.h>
#include <unistd.h>

namespace {

// Bytes of an event's line, near enough to bound the records kept in memory
// without formatting them on the caller's thread.
size_t Estimate(const MxEvent& e)
{
    return 64 + e.peer.size() + e.text.size() + e.routes.size() * 12;
}

std::string Trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    std::string v = s.substr(a, b - a + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

bool MxEventParseSize(const std::string& text, size_t* bytes)
{
    if (text.empty() || text.size() > 12) return false;
    uint64_t n = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + uint64_t(text[i] - '0');
    if (i == 0) return false;
    const std::string unit = text.substr(i);
    if (unit == "K" || unit == "k") n *= 1024;
    else if (unit == "M" || unit == "m") n *= 1024 * 1024;
    else if (!unit.empty()) return false;
    if (n == 0) {
        *bytes = 0;
        return true;
    }
    *bytes = size_t(std::min<uint64_t>(MxEventRing::kMaxBytes, std::max<uint64_t>(MxEventRing::kMinBytes, n)));
    return true;
}

MxEventSettings MxEventReadSettings(const std::string& iniPath)
{
    MxEventSettings s;
    std::string data;
    if (!MxFileReadAll(iniPath.c_str(), &data, 1 << 20)) return s;
    std::string section;
    std::map<std::string, std::string> log;
    size_t start = 0;
    while (start < data.size()) {
        size_t nl = data.find('\n', start);
        if (nl == std::string::npos) nl = data.size();
        const std::string line = Trimmed(data.substr(start, nl - start));
        start = nl + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find('=');
        if (section != "log" || eq == std::string::npos) continue;
        log[Trimmed(line.substr(0, eq))] = Trimmed(line.substr(eq + 1));
    }
    if (log.count("size") && !MxEventParseSize(log["size"], &s.bytes))
        Say("log/size \"" + log["size"] + "\" is not a size: " + std::to_string(s.bytes) + " bytes");
    s.syslog = log["syslog"];
    s.syslogProto = log["syslogproto"];
    return s;
}

MxUndo MxEventUndo(const MxEvent& e, const std::vector<MxEvent>& later, const std::vector<int>& current)
{
    MxUndo u;
    const std::string self = "event " + std::to_string(e.seq);
    if (e.kind != MxEventKind::Route && e.kind != MxEventKind::SceneRecall) {
        u.reason = self + " is not a routing change";
        return u;
    }
    // Per output: the input before the event's first entry, after its last.
    std::vector<MxEventRoute> outs;
    for (const MxEventRoute& r : e.routes) {
        auto it = std::find_if(outs.begin(), outs.end(), [&](const MxEventRoute& o) { return o.output == r.output; });
        if (it == outs.end()) outs.push_back(r);
        else it->after = r.after;
    }
    if (outs.empty()) {
        u.reason = self + " changed no output";
        return u;
    }
    for (const MxEvent& l : later) {
        if (l.seq <= e.seq) continue;
        const std::string by = "event " + std::to_string(l.seq);
        for (const MxEventRoute& r : l.routes) {
            for (const MxEventRoute& o : outs) {
                if (o.output == r.output) {
                    u.reason = "output " + std::to_string(o.output) + " was changed by " + by;
                    return u;
                }
            }
        }
        // A recall's routes come as a route event of their own; a restore's do not.
        if (l.kind == MxEventKind::Restore) {
            u.reason = "the routing was replaced by " + by + " (" + MxEventKindName(l.kind) + ")";
            return u;
        }
        if (l.kind == MxEventKind::Start && current.empty()) {
            u.reason = "the unit started again since (" + by + ")";
            return u;
        }
    }
    for (const MxEventRoute& o : outs) {
        if (current.empty()) break;
        if (o.output < 1 || size_t(o.output) > current.size()) {
            u.reason = "output " + std::to_string(o.output) + " is not on this unit";
            return u;
        }
        const int now = current[size_t(o.output - 1)];
        if (now != o.after) {
            u.reason = "output " + std::to_string(o.output) + " shows input " + std::to_string(now) + ", not " +
                       std::to_string(o.after);
            return u;
        }
    }
    for (const MxEventRoute& o : outs) u.change.push_back({o.output, o.after, o.before});
    u.ok = true;
    return u;
}

MxEventLog::MxEventLog(const std::string& dataDir, const MxEventSettings& settings, std::string hostname)
    : m_ring(dataDir, settings.bytes), m_settings(settings), m_hostname(std::move(hostname))
{
    if (m_hostname.empty()) {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) == 0) m_hostname = name;
    }
}

MxEventLog::~MxEventLog()
{
    Stop();
}

void MxEventLog::Start()
{
    if (!On()) return;
    // Off, the ring's files are neither read nor written.
    std::vector<MxEvent> loaded = Keeps() ? m_ring.Load() : std::vector<MxEvent>();
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_endedClean = !loaded.empty() && loaded.back().kind == MxEventKind::Stop;
        m_seq = loaded.empty() ? 0 : loaded.back().seq;
        m_taken = m_seq;
        m_durable = m_seq;
        for (MxEvent& e : loaded) {
            m_recentBytes += Estimate(e);
            m_recent.push_back(std::make_shared<const MxEvent>(std::move(e)));
        }
        Trim();
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
}

void MxEventLog::Stop()
{
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void MxEventLog::Trim()
{
    while (m_recentBytes > m_ring.Bytes() && !m_recent.empty() && m_recent.front()->seq <= m_taken) {
        m_recentBytes -= Estimate(*m_recent.front());
        m_recent.pop_front();
    }
}

uint64_t MxEventLog::Record(MxEvent e)
{
    if (!On()) return 0;
    if (e.peer.size() > kMxEventMaxText) e.peer.resize(kMxEventMaxText);
    if (e.text.size() > kMxEventMaxText) e.text.resize(kMxEventMaxText);
    e.timeMs = MxEventWallMs();
    const size_t bytes = Estimate(e);
    const std::shared_ptr<MxEvent> p = std::make_shared<MxEvent>(std::move(e));
    bool wake;
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        seq = ++m_seq;
        p->seq = seq;
        if (Keeps()) {
            m_recentBytes += bytes;
            m_recent.push_back(p);
        }
        m_queue.push_back(p);
        m_queueBytes += bytes;
        // A writer that gets no time (its thread is the last in line on a busy CPU)
        // must not let the queue grow with the flood: past what the ring holds the
        // oldest waiting records are given up, as the ring would overwrite them.
        const size_t cap = std::max(m_ring.Bytes(), kQueueFloorBytes);
        while (m_queueBytes > cap && m_queue.size() > 1) {
            m_queueBytes -= Estimate(*m_queue.front());
            m_taken = m_queue.front()->seq;
            m_queue.pop_front();
            m_lost.fetch_add(1, std::memory_order_relaxed);
        }
        Trim();
        wake = m_writerWaits;
        m_writerWaits = false;
    }
    if (wake) m_wake.notify_one();
    return seq;
}

std::vector<MxEvent> MxEventLog::Since(uint64_t seq, size_t max) const
{
    std::lock_guard<std::mutex> lk(m_lock);
    std::vector<MxEvent> out;
    if (m_recent.empty()) return out;
    const uint64_t front = m_recent.front()->seq;
    for (size_t i = seq >= front ? size_t(seq - front + 1) : 0; i < m_recent.size() && out.size() < max; ++i)
        out.push_back(*m_recent[i]);
    return out;
}

uint64_t MxEventLog::LastSeq() const
{
    if (!Keeps()) return 0;
    std::lock_guard<std::mutex> lk(m_lock);
    return m_seq;
}

MxUndo MxEventLog::Undo(uint64_t seq, const std::vector<int>& current) const
{
    if (!Keeps()) {
        MxUndo u;
        u.reason = "the event log is off";
        return u;
    }
    MxEvent e;
    std::vector<MxEvent> later;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        const uint64_t front = m_recent.empty() ? m_seq + 1 : m_recent.front()->seq;
        if (seq == 0 || seq > m_seq || seq < front) {
            MxUndo u;
            u.reason = seq == 0 || seq > m_seq ? "there is no event " + std::to_string(seq)
                                               : "event " + std::to_string(seq) + " is no longer in the log";
            return u;
        }
        const size_t i = size_t(seq - front);
        e = *m_recent[i];
        later.reserve(m_recent.size() - i - 1);
        for (size_t j = i + 1; j < m_recent.size(); ++j) later.push_back(*m_recent[j]);
    }
    return MxEventUndo(e, later, current);
}

bool MxEventLog::Flush(int timeoutMs)
{
    if (!m_thread.joinable()) return true;
    std::unique_lock<std::mutex> lk(m_lock);
    const uint64_t target = m_seq;
    m_flushTo = std::max(m_flushTo, target);
    m_wake.notify_all();
    return m_done.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return Durable() >= target; });
}

bool MxEventLog::Allowed(uint64_t now)
{
    // The stores' token bucket (src/core's queue of store writes), one for the ring.
    if (m_tokens >= kBurst) {
        m_earned = now;
    } else if (now - m_earned >= kIntervalMs) {
        const uint64_t earned = (now - m_earned) / kIntervalMs;
        m_tokens = int(std::min<uint64_t>(kBurst, uint64_t(m_tokens) + earned));
        m_earned += earned * kIntervalMs;
    }
    return m_tokens > 0;
}

void MxEventLog::Run()
{
    pthread_setname_np(pthread_self(), "mxevents");
    // At the unit's own priority: the writer takes the lock that every change's
    // record takes, and a writer of a lower class, preempted while holding it on a
    // busy CPU, would stall the commands behind it for as long as it waits its turn.
    std::unique_ptr<MxSyslogSender> syslog;
    if (!m_settings.syslog.empty()) {
        MxSyslogTarget target;
        std::string reason;
        if (MxSyslogParseTarget(m_settings.syslog, m_settings.syslogProto, &target, &reason))
            syslog.reset(new MxSyslogSender(target));
        else
            Say(reason + ": syslog is off");
    }
    const int pid = int(getpid());
    const bool keeps = Keeps();
    std::string buffer;                                // records not yet on flash
    std::deque<std::pair<uint64_t, size_t>> ends;      // their numbers and ends in buffer
    std::deque<Ptr> batch;
    bool failing = false;
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        batch.clear();
        if (m_taken < m_seq) {
            batch.swap(m_queue);
            m_queueBytes = 0;
            m_taken = m_seq;
            Trim();
        }
        const bool stop = m_stop;
        const bool force = m_flushTo > Durable() && !failing;
        lk.unlock();

        for (const Ptr& e : batch) {
            if (keeps) {
                buffer += MxEventRing::Record(*e);
                ends.emplace_back(e->seq, buffer.size());
            }
            if (syslog) syslog->Send(MxSyslogMessage(*e, m_hostname, pid));
        }
        // Nothing kept: a record is done once handed to syslog.
        if (!keeps && !batch.empty()) m_durable.store(batch.back()->seq, std::memory_order_release);
        batch.clear();  // the writer holds them no longer
        // The flash failing for long: the oldest records waiting give way. (Not
        // while it works: one interval's records may be more than a small ring
        // holds, and the ring then keeps their newest part, still without a gap.)
        while (failing && buffer.size() > m_ring.Bytes() && ends.size() > 1) {
            const size_t cut = ends.front().second;
            buffer.erase(0, cut);
            ends.pop_front();
            for (auto& end : ends) end.second -= cut;
            m_lost.fetch_add(1, std::memory_order_relaxed);
        }
        if (!buffer.empty() && (stop || force || Allowed(MxClockMs()))) {
            if (m_tokens > 0) --m_tokens;
            size_t landed = 0;
            const bool ok = m_ring.Append(buffer, &landed);
            m_writes.fetch_add(1, std::memory_order_relaxed);
            m_fileWrites.store(m_ring.Flushes(), std::memory_order_relaxed);
            uint64_t durable = 0;
            while (!ends.empty() && ends.front().second <= landed) {
                durable = ends.front().first;
                ends.pop_front();
            }
            if (landed > 0) {
                buffer.erase(0, landed);
                for (auto& end : ends) end.second -= landed;
                m_durable.store(durable, std::memory_order_release);
            }
            if (!ok && !failing) Say("can't write file " + m_ring.Path(0) + " (the event log)");
            if (ok && failing) Say("stored the event log again");
            failing = !ok;
        }
        if (syslog) syslog->Pump();

        lk.lock();
        m_done.notify_all();
        if (stop && m_taken == m_seq) break;
        if (m_taken < m_seq && (buffer.empty() || syslog || m_stop)) continue;
        if (m_flushTo > Durable() && !failing) continue;
        if (buffer.empty()) {
            // New records are looked for once an interval: a wake-up from the thread
            // that made one falls in the middle of its change (its reply, its frame
            // to the matrix board). Syslog wants them at once.
            m_writerWaits = syslog != nullptr;
            m_wake.wait_for(lk, std::chrono::milliseconds(kIntervalMs),
                            [&] { return (syslog && m_taken < m_seq) || m_stop || m_flushTo > Durable(); });
        } else {
            // Woken by new records only when they go to syslog at once.
            m_writerWaits = syslog != nullptr;
            const uint64_t now = MxClockMs();
            const uint64_t due = m_earned + kIntervalMs;
            const uint64_t ms = due > now ? due - now : 1;
            m_wake.wait_for(lk, std::chrono::milliseconds(ms));
        }
        m_writerWaits = false;
    }
    if (!buffer.empty()) Say("the event log lost " + std::to_string(ends.size()) + " records at the stop");
}
