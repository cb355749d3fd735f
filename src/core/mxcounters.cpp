/*
 * Turns the counters in g_mxCounters into text: MxCountersText walks them in a fixed order and
 * hands each to Line, which appends one finished line. MxCountersReply folds that same text into a
 * single line, so both forms carry the same names and order. Loads are relaxed, so nothing here
 * holds up a thread that is counting.
 */
#include "mxcounters.h"

const char* MxStoreFileName(MxStoreFile f)
{
    static const char* const names[] = {"setup.ini", "caption.ini", "eth0.conf", "eth1.conf",
                                        "scene*", "splice*.ini", "splice*.txt", "other"};
    // Names are found by enum position: a kind added without a name stops the build here, but a
    // changed order does not.
    static_assert(sizeof names / sizeof names[0] == size_t(MxStoreFile::Count), "a name per file");
    return int(f) < int(MxStoreFile::Count) ? names[int(f)] : "other";
}

const char* MxEndpointName(MxEndpoint e)
{
    static const char* const names[] = {"tcp", "router", "swp08", "local"};
    static_assert(sizeof names / sizeof names[0] == size_t(MxEndpoint::Count), "a name per endpoint");
    return int(e) < int(MxEndpoint::Count) ? names[int(e)] : "other";
}

namespace {

// With a null label the braces are left out and value is not read. Otherwise "clients",
// "endpoint", "tcp", 2 gives clients{endpoint="tcp"} 2; value is not escaped.
void Line(std::string& out, const char* name, const char* label, const char* value, long long n)
{
    out += name;
    if (label) {
        out += '{';
        out += label;
        out += "=\"";
        out += value;
        out += "\"}";
    }
    out += ' ';
    out += std::to_string(n);
    out += '\n';
}

long long Get(const std::atomic<uint64_t>& c)
{
    return (long long)c.load(std::memory_order_relaxed);
}

} // namespace

std::string MxCountersText()
{
    const MxCounterSet& c = g_mxCounters;
    std::string out;
    out.reserve(2048);
    for (int w = 0; w < kMxWays; ++w) Line(out, "commands_total", "way", MxWayInName(MxWayIn(w)), Get(c.commands[w]));
    Line(out, "route_commits_total", nullptr, nullptr, Get(c.commits));
    Line(out, "matrix_frames_total", nullptr, nullptr, Get(c.framesWritten));
    Line(out, "matrix_frames_rewritten_total", nullptr, nullptr, Get(c.framesRewritten));
    for (int f = 0; f < int(MxStoreFile::Count); ++f)
        Line(out, "store_writes_total", "file", MxStoreFileName(MxStoreFile(f)), Get(c.storeWrites[f]));
    for (int f = 0; f < int(MxStoreFile::Count); ++f)
        Line(out, "store_failures_total", "file", MxStoreFileName(MxStoreFile(f)), Get(c.storeFailures[f]));
    // Client counts are signed, so they are loaded directly instead of through Get.
    for (int e = 0; e < int(MxEndpoint::Count); ++e)
        Line(out, "clients", "endpoint", MxEndpointName(MxEndpoint(e)), c.clients[e].load(std::memory_order_relaxed));
    return out;
}

std::string MxCountersReply(const std::string& /*args*/)
{
    std::string text = MxCountersText();
    // Dropped first, or it would become a trailing blank.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return "OK " + text;
}
