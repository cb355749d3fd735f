/*
 * Runs a save at once on the calling thread or parks it in its key's entry, from where a later
 * flush takes it. Both ways end in Done, which records the result and parks a failed write again.
 * The lock covers only this bookkeeping: the writes run unlocked, and an entry's writing flag
 * keeps a second write of the same key from starting meanwhile.
 */
#include "mxstorequeue.h"
#include "platform/mxclock.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

thread_local bool t_quiet = false;

struct QuietScope {
    explicit QuietScope(bool quiet) : m_old(t_quiet) { t_quiet = quiet; }
    ~QuietScope() { t_quiet = m_old; }
    bool m_old;
};

} // namespace

bool MxStoreQuiet()
{
    return t_quiet;
}

bool MxStoreQueue::Allowed(Entry& e, uint64_t now)
{
    // A full bucket earns nothing, so the clock restarts and idle time is not credited after the
    // next write.
    if (e.tokens >= kBurst) {
        e.earned = now;
    } else if (now - e.earned >= kIntervalMs) {
        const uint64_t earned = (now - e.earned) / kIntervalMs;
        e.tokens = int(std::min<uint64_t>(kBurst, uint64_t(e.tokens) + earned));
        // Moves on by whole intervals only, keeping the remainder: with no tokens and 620 ms gone,
        // 2 are earned and 120 ms count towards the next.
        e.earned += earned * kIntervalMs;
    }
    return e.tokens > 0;
}

bool MxStoreQueue::Put(const std::string& key, Write write)
{
    std::unique_lock<std::mutex> lock(m_lock);
    Entry& e = m_entries[key];
    const uint64_t now = MxClockMs();
    const bool retryNow = e.failing && !e.writing;
    if (!retryNow && (e.writing || e.write || !Allowed(e, now))) {
        e.write = std::move(write);
        m_waiting = true;
        return true;
    }
    --e.tokens;
    e.writing = true;
    e.write = Write();
    lock.unlock();
    const bool ok = write(false);
    Done(key, ok, ok ? Write() : write);
    return ok;
}

void MxStoreQueue::Done(const std::string& key, bool ok, Write write)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Entry& e = m_entries[key];
    e.writing = false;
    if (ok) {
        if (e.failing) {
            std::printf("stored %s again\n", key.c_str());
            std::fflush(stdout);
        }
        e.failing = false;
        return;
    }
    e.failing = true;
    // Put may have parked a newer state during the write; putting the failed one over it would
    // store old data.
    if (!e.write) e.write = std::move(write);  // a newer state waiting goes instead
    m_waiting = true;
}

void MxStoreQueue::Flush(bool all)
{
    // Nearly every pass finds nothing waiting: no lock, no walk.
    if (!all && !m_waiting.load(std::memory_order_relaxed)) return;
    std::vector<std::pair<std::string, Write>> due;
    std::vector<bool> quiet;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const uint64_t now = MxClockMs();
        bool left = false;
        for (auto& kv : m_entries) {
            Entry& e = kv.second;
            if (!e.write || e.writing || (!all && !Allowed(e, now))) {
                // Keeps m_waiting set for writes held back here, or later passes would return
                // early and skip them.
                left = left || e.write;
                continue;
            }
            --e.tokens;
            e.writing = true;
            due.emplace_back(kv.first, std::move(e.write));
            // Read before the write runs: an entry already failing makes this a quiet retry.
            quiet.push_back(e.failing);
            e.write = Write();
        }
        m_waiting = left;
    }
    for (size_t i = 0; i < due.size(); ++i) {
        bool ok;
        {
            QuietScope scope(quiet[i]);
            ok = due[i].second(quiet[i]);
        }
        Done(due[i].first, ok, ok ? Write() : due[i].second);
    }
}

void MxStoreQueue::Drop(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return;
    it->second.write = Write();
    it->second.failing = false;
}
