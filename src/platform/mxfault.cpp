/*
 * Keeps a list of armed faults and decides, call by call, whether one of them applies. MxFaultTake
 * walks the list in arming order under g_lock, after a check of an atomic count that spares
 * unarmed runs the lock. Faults limited to a path need to know what a descriptor was opened on,
 * which the open and close notes record in a table indexed by descriptor.
 */
#include "mxfault.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Armed {
    MxFault fault;
    int id = 0;
    int seen = 0;  // matching calls so far
    int hits = 0;
};

std::atomic<int> g_armedCount{0};
std::mutex g_lock;
std::vector<Armed>* g_armed = nullptr;  // under g_lock; never freed (used until exit)

// Paths of the descriptors opened through MxOsOpen, for faults armed on a path.
constexpr int kTrackedFds = 4096;
std::string* g_paths = nullptr;  // under g_lock

bool Matches(const Armed& a, MxCall call, int fd, const char* path)
{
    if (a.fault.call != call) return false;
    if (a.fault.path.empty()) return true;
    // A call that names a path is matched on that text; a call on a descriptor falls back to the
    // path noted at its open.
    if (path) return std::strstr(path, a.fault.path.c_str()) != nullptr;
    if (fd < 0 || fd >= kTrackedFds || !g_paths) return false;
    return g_paths[fd].find(a.fault.path) != std::string::npos;
}

} // namespace

int MxFaultArm(const MxFault& fault)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_armed) g_armed = new std::vector<Armed>;
    static int s_nextId = 0;
    Armed a;
    a.fault = fault;
    // Numbering goes on after MxFaultClear, so an old id never refers to a newer fault.
    a.id = ++s_nextId;
    g_armed->push_back(a);
    g_armedCount.store(int(g_armed->size()), std::memory_order_release);
    return a.id;
}

int MxFaultHits(int id)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_armed)
        for (const Armed& a : *g_armed)
            if (a.id == id) return a.hits;
    return 0;
}

int MxFaultSeen(int id)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_armed)
        for (const Armed& a : *g_armed)
            if (a.id == id) return a.seen;
    return 0;
}

void MxFaultClear()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_armed) g_armed->clear();
    g_armedCount.store(0, std::memory_order_release);
}

bool MxFaultTake(MxCall call, int fd, const char* path, int* err, int* shortBytes)
{
    if (g_armedCount.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_armed) return false;
    for (Armed& a : *g_armed) {
        if (!Matches(a, call, fd, path)) continue;
        ++a.seen;
        // With nth 3 and times 2, matching calls 1 and 2 pass, 3 and 4 fail, and later ones pass
        // again. A fault that matches but lets the call pass still ends the search, so faults
        // armed after it neither see nor count that call.
        if (a.seen < a.fault.nth) return false;
        if (a.fault.times >= 0 && a.hits >= a.fault.times) return false;
        ++a.hits;
        *err = a.fault.err;
        if (shortBytes) *shortBytes = a.fault.shortBytes;
        return true;
    }
    return false;
}

void MxFaultNoteOpen(int fd, const char* path)
{
    if (fd < 0 || fd >= kTrackedFds) return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_paths) g_paths = new std::string[kTrackedFds];
    g_paths[fd] = path ? path : "";
}

void MxFaultNoteClose(int fd)
{
    if (fd < 0 || fd >= kTrackedFds) return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_paths) g_paths[fd].clear();
}
