#pragma once
// The unit's event log: Record may be called from any thread and only takes a
// short lock (no I/O, no formatting, no wake-up); a writer thread of the log looks
// for them once per kIntervalMs, puts them on flash (MxEventRing) at the stores'
// pace (kBurst writes at once, then one per kIntervalMs, everything waiting going
// in one write) and hands each to syslog when that is on (then woken by each
// record). The records of the ring and the new ones stay readable in
// memory (Since) for the API and for Undo.

#include "mxevent.h"
#include "mxeventring.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MxEventSettings {
    size_t bytes = MxEventRing::kDefaultBytes;  // log/size; 0: nothing kept
    std::string syslog;                         // log/syslog host:port; empty: off
    std::string syslogProto;                    // log/syslogproto udp (default) or tcp
};

// log/size, log/syslog and log/syslogproto of the INI file at path (already under
// the board root). What is missing keeps its default; a bad value is said in one
// line and its default kept.
MxEventSettings MxEventReadSettings(const std::string& iniPath);
// "262144", "256K", "1M": bytes, held to the ring's bounds; "0" is 0 (the log
// off). False when not a size.
bool MxEventParseSize(const std::string& text, size_t* bytes);

// Whether a routing event can be taken back, and the change that does it.
struct MxUndo {
    bool ok = false;
    std::string reason;                 // why not, when !ok
    std::vector<MxEventRoute> change;   // output: before = now, after = as before the event
};

// For a route or recall event e, with the events recorded after it (in order) and
// the live map as it is now (current[output - 1] = input from 1; empty when not
// known): refused when another event changed one of its outputs since, when the
// routing was replaced as a whole (a restore, a start with the map unknown), or when the map no longer shows what e left. Locks are
// the caller's to check.
MxUndo MxEventUndo(const MxEvent& e, const std::vector<MxEvent>& later, const std::vector<int>& current);

class MxEventLog {
public:
    static constexpr uint32_t kIntervalMs = 250;  // as the stores' queue
    static constexpr int kBurst = 8;
    // The writer's queue holds at most the ring's bytes of records, and at least
    // this much when the ring is small or off (syslog alone).
    static constexpr size_t kQueueFloorBytes = 256 * 1024;

    // dataDir: the folder of the ring as the process opens it. hostname: for syslog
    // (empty: the system's).
    MxEventLog(const std::string& dataDir, const MxEventSettings& settings, std::string hostname = std::string());
    ~MxEventLog();
    MxEventLog(const MxEventLog&) = delete;
    MxEventLog& operator=(const MxEventLog&) = delete;

    // Whether records are kept (ring and memory: log/size not 0), and whether they
    // are made at all (kept, or sent to syslog). With neither, Record, Start and
    // Stop do nothing and no writer runs.
    bool Keeps() const { return m_settings.bytes > 0; }
    bool On() const { return Keeps() || !m_settings.syslog.empty(); }

    // Loads the ring and starts the writer. Numbers go on from the last record.
    void Start();
    // Writes every record waiting, whatever the pace, and ends the writer.
    void Stop();
    // Whether the ring ended with a clean stop (after Start).
    bool EndedClean() const { return m_endedClean; }

    // Gives e its number and time and queues it; returns the number (0 when off).
    uint64_t Record(MxEvent e);

    // The records in memory with a number above seq, oldest first, at most max.
    std::vector<MxEvent> Since(uint64_t seq, size_t max = SIZE_MAX) const;
    // The last number kept (0 when nothing is kept).
    uint64_t LastSeq() const;
    MxUndo Undo(uint64_t seq, const std::vector<int>& current) const;

    // Writes what waits now, whatever the pace, and waits until it landed; false
    // when it could not be written within timeoutMs.
    bool Flush(int timeoutMs = 5000);
    // The highest number on flash; the paced writes done (each one batch, which
    // is one file write, or two when the ring turns to its other file in it); the
    // file writes (each a flush).
    uint64_t Durable() const { return m_durable.load(std::memory_order_acquire); }
    uint64_t Writes() const { return m_writes.load(std::memory_order_relaxed); }
    uint64_t FileWrites() const { return m_fileWrites.load(std::memory_order_relaxed); }
    // Records dropped unwritten (the flash failing for longer than the ring holds).
    uint64_t Lost() const { return m_lost.load(std::memory_order_relaxed); }

private:
    void Run();
    bool Allowed(uint64_t now);
    void Trim();

    MxEventRing m_ring;
    MxEventSettings m_settings;
    std::string m_hostname;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;  // to the writer
    std::condition_variable m_done;  // from the writer (Flush)
    // Shared by the records in memory and the writer's queue, so that neither the
    // caller nor the writer copies a record under the lock.
    using Ptr = std::shared_ptr<const MxEvent>;
    std::deque<Ptr> m_recent;        // in memory, oldest first
    std::deque<Ptr> m_queue;         // for the writer, oldest first
    size_t m_queueBytes = 0;         // estimated line bytes of m_queue
    size_t m_recentBytes = 0;        // estimated line bytes of m_recent
    uint64_t m_seq = 0;              // last number given
    uint64_t m_taken = 0;            // last number the writer took (m_queue holds the rest)
    uint64_t m_flushTo = 0;          // Flush asks for everything up to this
    bool m_writerWaits = false;      // the writer waits, to be woken by new records
    bool m_stop = false;
    bool m_endedClean = false;
    std::thread m_thread;

    // Writer thread only.
    int m_tokens = kBurst;
    uint64_t m_earned = 0;

    std::atomic<uint64_t> m_durable{0};
    std::atomic<uint64_t> m_writes{0};
    std::atomic<uint64_t> m_fileWrites{0};
    std::atomic<uint64_t> m_lost{0};
};
