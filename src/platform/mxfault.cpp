/*
 * Decides whether an armed fault makes a given call fail, and counts what each fault matched and
 * failed. Faults are armed singly or parsed from text and kept in arming order; MxFaultTake walks
 * that list and the first match gives the answer. A second table maps open descriptors to their
 * paths, so that a call with only a descriptor can still match a path. Both tables are under
 * g_lock, while the number of armed faults is an atomic that lets an unarmed call leave without
 * locking.
 */
#include "mxfault.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

std::atomic<int> g_mxFaultsArmed{0};

namespace {

// A fault with its progress: seen goes on counting after the fault is used up, while hits stops at
// fault.times unless that is negative.
struct Armed {
    MxFault fault;
    int id = 0;
    int seen = 0;  // matching calls so far
    int hits = 0;
};

std::mutex g_lock;
std::vector<Armed>* g_armed = nullptr;  // under g_lock; never freed (used until exit)

// Paths of the descriptors opened through MxOsOpen, for faults armed on a path.
constexpr int kTrackedFds = 4096;
// Only the descriptors open now: a few dozen, not a slot for each possible one.
std::unordered_map<int, std::string>* g_paths = nullptr;  // under g_lock

// The caller holds g_lock. A path passed in is searched in preference to the descriptor's recorded
// one, and a descriptor without a record never matches a path fault. The search is for a
// substring, so "ttymxc" matches each serial device of that name.
bool Matches(const Armed& a, MxCall call, int fd, const char* path)
{
    if (a.fault.call != call) return false;
    if (a.fault.path.empty()) return true;
    if (path) return std::strstr(path, a.fault.path.c_str()) != nullptr;
    if (fd < 0 || fd >= kTrackedFds || !g_paths) return false;
    const auto it = g_paths->find(fd);
    return it != g_paths->end() && it->second.find(a.fault.path) != std::string::npos;
}

struct ErrName {
    const char* name;
    int err;
};
const ErrName kErrNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EAGAIN", EAGAIN},   {"EINTR", EINTR},   {"EMFILE", EMFILE},
    {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES},   {"EPIPE", EPIPE},   {"ECONNRESET", ECONNRESET},
    {"EROFS", EROFS},   {"EINVAL", EINVAL}, {"EIDRM", EIDRM},     {"ENOBUFS", ENOBUFS}, {"EDQUOT", EDQUOT},
    {"EBADF", EBADF},   {"ENOENT", ENOENT}, {"EADDRINUSE", EADDRINUSE},
};

bool ParseInt(const std::string& text, int* out)
{
    // strtol reads an empty text as 0 with nothing left over, so it has to be refused here.
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Left-over characters, as in "12x", refuse the text. A number too big for long comes back as
    // the nearest limit, which is outside the range too.
    if (*end != '\0' || v < -1 || v > 1000000000L) return false;
    *out = int(v);
    return true;
}

bool ParseErr(const std::string& text, int* out)
{
    for (const ErrName& e : kErrNames)
        if (text == e.name) {
            *out = e.err;
            return true;
        }
    // *out may be written even on failure ("0" stores 0 and is refused), so the caller must drop
    // the value.
    return ParseInt(text, out) && *out > 0;
}

// An unknown kind or key, a word without = or a value out of range fails the whole line and may
// leave f half filled. Keys left out keep their defaults: "nth=3" alone fails just the third call,
// with EIO.
bool ParseLine(const std::string& line, MxFault* f)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) return false;
    f->call = MxCallNamed(word.c_str());
    if (f->call == MxCall::Count) return false;
    while (in >> word) {
        if (word.compare(0, 5, "path=") == 0) {
            // The path is the rest of the line (it may hold blanks: "tcp:9990 peer").
            std::string rest;
            std::getline(in, rest);
            // For "path=tcp:9990 peer" word holds "path=tcp:9990" and rest " peer", which gives
            // "tcp:9990 peer". A key written after path= would become part of the path.
            f->path = word.substr(5) + rest;
            while (!f->path.empty() && (f->path.back() == ' ' || f->path.back() == '\t' || f->path.back() == '\r'))
                f->path.pop_back();
            return !f->path.empty();
        }
        const size_t eq = word.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        bool ok;
        if (key == "nth") ok = ParseInt(value, &f->nth) && f->nth >= 1;
        else if (key == "times") ok = ParseInt(value, &f->times);
        else if (key == "err") ok = ParseErr(value, &f->err);
        else if (key == "short") ok = ParseInt(value, &f->shortBytes) && f->shortBytes >= 0;
        else ok = false;
        if (!ok) return false;
    }
    return true;
}

} // namespace

int MxFaultArmText(const std::string& text, std::string* error)
{
    std::vector<MxFault> faults;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // With no # find returns npos and the whole line is kept. The cut comes before parsing, so
        // a path cannot hold a #.
        const std::string body = line.substr(0, line.find('#'));
        if (body.find_first_not_of(" \t\r") == std::string::npos) continue;
        MxFault f;
        if (!ParseLine(body, &f)) {
            if (error) *error = line;
            return -1;
        }
        faults.push_back(f);
    }
    // Arming waits until every line has been read, so a bad one arms nothing. Faults armed earlier
    // stay, ahead of these.
    for (const MxFault& f : faults) MxFaultArm(f);
    return int(faults.size());
}

std::string MxFaultReport()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::string out;
    if (g_armed)
        for (const Armed& a : *g_armed)
            out += std::string("fault ") + MxCallName(a.fault.call) + " nth=" + std::to_string(a.fault.nth) +
                   ": seen " + std::to_string(a.seen) + ", failed " + std::to_string(a.hits) + "\n";
    return out;
}

int MxFaultArm(const MxFault& fault)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_armed) g_armed = new std::vector<Armed>;
    // Ids go on counting after MxFaultClear, so an old id reports 0 rather than another fault's
    // count.
    static int s_nextId = 0;
    Armed a;
    a.fault = fault;
    a.id = ++s_nextId;
    g_armed->push_back(a);
    g_mxFaultsArmed.store(int(g_armed->size()), std::memory_order_release);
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
    g_mxFaultsArmed.store(0, std::memory_order_release);
}

bool MxFaultTake(MxCall call, int fd, const char* path, int* err, int* shortBytes)
{
    // Relaxed is enough: a thread that sees a fault armed takes g_lock next, and that makes the
    // list visible to it.
    if (g_mxFaultsArmed.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_armed) return false;
    for (Armed& a : *g_armed) {
        if (!Matches(a, call, fd, path)) continue;
        ++a.seen;
        // With nth=3 and times=2, calls 1 and 2 pass, 3 and 4 fail, and later ones pass. Returning
        // false also ends the walk, so a later fault matching the same call does not count it.
        if (a.seen < a.fault.nth) return false;
        if (a.fault.times >= 0 && a.hits >= a.fault.times) return false;
        ++a.hits;
        *err = a.fault.err;
        if (shortBytes) *shortBytes = a.fault.shortBytes;
        return true;
    }
    return false;
}

// Replaces an earlier entry, since the system reuses descriptor numbers. A null path is kept as
// empty text, which no path fault matches.
void MxFaultNoteOpen(int fd, const char* path)
{
    if (fd < 0 || fd >= kTrackedFds) return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_paths) g_paths = new std::unordered_map<int, std::string>;
    (*g_paths)[fd] = path ? path : "";
}

// Without the erase, a reused number could still match faults on the old path.
void MxFaultNoteClose(int fd)
{
    if (fd < 0 || fd >= kTrackedFds) return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_paths) g_paths->erase(fd);
}

// An empty result covers a number out of range, one not recorded and one recorded with a null
// path.
std::string MxFaultNoted(int fd)
{
    if (fd < 0 || fd >= kTrackedFds) return {};
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_paths) return std::string();
    const auto it = g_paths->find(fd);
    return it != g_paths->end() ? it->second : std::string();
}
