#pragma once
// Writes of the stores, paced per file so that a burst of saves (a chatty
// controller, an attacker) cannot wear the board's flash: a file is written at once
// for the first kBurst saves in a row, then at most once per kIntervalMs (a token
// bucket: one write earned per interval, kBurst at most). A save beyond that waits,
// and only the last state waiting is written when the pace allows, so nothing is
// lost but the writes in between. A write that fails (a full disk, no descriptor left) stays
// waiting and is tried again, within the same pace, until it lands; a new save of a
// file whose last write failed is tried at once (the fault may be gone).
//
// Put may be called from any thread; the waiting writes are done by Flush, which
// the pass loop calls every pass and the destructor of QMxComm calls at the end.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class MxStoreQueue {
public:
    static constexpr uint32_t kIntervalMs = 250;
    static constexpr int kBurst = 8;

    // A write of one file (or one store): true when it landed. quiet: a retry of a
    // write that failed before, whose failure was already said.
    using Write = std::function<bool(bool quiet)>;

    // Writes now when the pace allows (returns what the write returned), otherwise
    // keeps write as the one to do for key, replacing an older one (returns true).
    bool Put(const std::string& key, Write write);
    // Does the waiting writes the pace allows now; all: every waiting write, now.
    void Flush(bool all = false);
    // Whether any write waits (for a pass that would otherwise do nothing).
    bool Waiting() const { return m_waiting.load(std::memory_order_relaxed); }
    // Forgets the waiting write of key (a save that failed and is given up).
    void Drop(const std::string& key);

private:
    struct Entry {
        int tokens = kBurst;          // writes allowed now
        uint64_t earned = 0;          // when the last token was earned
        Write write;                  // the waiting write, if any
        bool writing = false;
        bool failing = false;
    };
    bool Allowed(Entry& e, uint64_t now);
    void Done(const std::string& key, bool ok, Write write);

    std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
    std::atomic<bool> m_waiting{false};  // some entry holds a write (set under the lock)
};

// Whether the store diagnostics of this thread are quiet (a retry of a failure that
// was said already).
bool MxStoreQuiet();
