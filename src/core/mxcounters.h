#pragma once
// The unit's counters: what came in and went out since it started, for monitoring.
// Relaxed atomics and no locks: an increment is one atomic add wherever it happens,
// any thread; a reader sees each counter whole, not all of them at one instant.
// Header-only increments, so that code shared with the board's other programs (the
// stores) counts without linking anything; the text is in mxcounters.cpp.
#include "mxsource.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

// The files the stores write, by kind (a scene's or splice list's number dropped).
enum class MxStoreFile : uint8_t { Setup, Caption, Eth0, Eth1, Scene, SpliceList, WebSplice, Other, Count };

// The endpoints that hold connected clients.
enum class MxEndpoint : uint8_t { Tcp, Router, Swp08, Local, Count };

constexpr int kMxWays = int(MxWayIn::Local) + 1;

struct MxCounterSet {
    std::atomic<uint64_t> commands[kMxWays];  // commands taken, by way in
    std::atomic<uint64_t> commits;            // route changes sent to the matrix board
    std::atomic<uint64_t> framesWritten;      // frames written whole to the matrix port
    std::atomic<uint64_t> framesRewritten;    // frames written again after a short write
    std::atomic<uint64_t> storeWrites[int(MxStoreFile::Count)];
    std::atomic<uint64_t> storeFailures[int(MxStoreFile::Count)];
    std::atomic<int64_t> clients[int(MxEndpoint::Count)];  // connected now
};

// Static storage: zero before anything runs.
inline MxCounterSet g_mxCounters;

inline void MxCount(std::atomic<uint64_t>& c)
{
    c.fetch_add(1, std::memory_order_relaxed);
}

inline void MxCountCommand(MxWayIn way)
{
    if (int(way) < kMxWays) MxCount(g_mxCounters.commands[int(way)]);
}

inline void MxCountCommit() { MxCount(g_mxCounters.commits); }
inline void MxCountFrame() { MxCount(g_mxCounters.framesWritten); }
inline void MxCountFrameRewrite() { MxCount(g_mxCounters.framesRewritten); }

// A client connected (+1) or left (-1).
inline void MxCountClient(MxEndpoint e, int delta)
{
    g_mxCounters.clients[int(e)].fetch_add(delta, std::memory_order_relaxed);
}

// The endpoint holds n clients now (its own count, set whenever it changes).
inline void MxSetClients(MxEndpoint e, size_t n)
{
    g_mxCounters.clients[int(e)].store(int64_t(n), std::memory_order_relaxed);
}

// The kind of a store's path, as the board or a board root names it.
inline MxStoreFile MxStoreFileOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const bool web = path.find("/home/www/splice/") != std::string::npos;
    if (web && name.rfind("splice", 0) == 0) return MxStoreFile::WebSplice;
    if (name == "setup.ini") return MxStoreFile::Setup;
    if (name == "caption.ini") return MxStoreFile::Caption;
    if (name == "eth0.conf") return MxStoreFile::Eth0;
    if (name == "eth1.conf") return MxStoreFile::Eth1;
    // stem, one or more digits, tail
    const auto numbered = [&name](const char* stem, const char* tail) {
        const size_t s = std::strlen(stem), t = std::strlen(tail);
        if (name.size() <= s + t || name.compare(0, s, stem) != 0 || name.compare(name.size() - t, t, tail) != 0)
            return false;
        return name.substr(s, name.size() - s - t).find_first_not_of("0123456789") == std::string::npos;
    };
    if (numbered("scene", "")) return MxStoreFile::Scene;
    if (numbered("splice", ".ini")) return MxStoreFile::SpliceList;
    return MxStoreFile::Other;
}

inline void MxCountStore(const std::string& path, bool ok)
{
    const int k = int(MxStoreFileOf(path));
    MxCount(ok ? g_mxCounters.storeWrites[k] : g_mxCounters.storeFailures[k]);
}

// The label of each kind: "setup.ini", "caption.ini", "eth0.conf", "eth1.conf",
// "scene*", "splice*.ini", "splice*.txt", "other".
const char* MxStoreFileName(MxStoreFile f);
const char* MxEndpointName(MxEndpoint e);

// Every counter as text, one "name{labels} value" per line:
//   commands_total{way="tcp"}        per way in (MxWayInName), every way listed
//   route_commits_total  matrix_frames_total  matrix_frames_rewritten_total
//   store_writes_total{file="setup.ini"}  store_failures_total{file="scene*"}
//   clients{endpoint="tcp"}          tcp, router, swp08, local: connected now
// Label values never hold a blank, so the lines may as well be joined with blanks
// (the one line of a local request's reply) and split again at blanks.
std::string MxCountersText();

// The reply of the unit's "counters" local request: "OK " and the text on one line
// (a local request handler: the arguments are not used).
std::string MxCountersReply(const std::string& args);
