/*
 * Gathers the readings of the unit, the board, the web interface and the MQTT bridge and writes
 * them in the Prometheus text format. MxWebMetrics collects samples into one list: from the shared
 * block, the temperature file, the unit's "counters" reply, the failed login count and the
 * bridge's state file. MxParseMetricSamples turns the unit's reply into samples, and
 * MxWebMetricsText groups the whole list by name and writes it. A source that cannot be read
 * leaves out its samples or reports the thing as down, and the rest is still served.
 */
#include "mxwebmetrics.h"
#include "mxwebblock.h"

#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

struct Family {
    const char* name;
    const char* type;
    const char* help;
};

// Names stand without the "mxswitch_" prefix, which MxWebMetricsText adds. A sample whose name is
// not listed is still written, as untyped with a general help text, so a new counter of the unit
// shows up without a change here.
const Family kFamilies[] = {
    {"unit_up", "gauge", "1 while the unit runs (its shared block is kept going), else 0"},
    {"ports", "gauge", "Inputs and outputs of the matrix"},
    {"uptime_seconds", "gauge", "Seconds the unit has run since it started"},
    {"temperature_celsius", "gauge", "Temperature of the board"},
    {"commands_total", "counter", "Commands the unit took, by the way they came in"},
    {"route_commits_total", "counter", "Route changes the unit sent to the matrix board"},
    {"matrix_frames_total", "counter", "Frames written whole to the matrix board's port"},
    {"matrix_frames_rewritten_total", "counter", "Frames written again after a short write to the matrix port"},
    {"store_writes_total", "counter", "Files the unit stored, by file"},
    {"store_failures_total", "counter", "Files the unit could not store, by file"},
    {"clients", "gauge", "Clients connected now, by endpoint"},
    {"web_failed_logins_total", "counter", "Login attempts the web interface refused"},
    {"mqtt_bridge_up", "gauge", "1 while the MQTT bridge runs, else 0"},
    {"mqtt_connected", "gauge", "1 while the MQTT bridge is connected to its broker, else 0"},
    {"mqtt_connects_total", "counter", "Connections the MQTT bridge made to its broker since it started"},
};

const Family* Known(const std::string& name)
{
    for (const Family& f : kFamilies)
        if (name == f.name) return &f;
    return nullptr;
}

// The colon is allowed in metric names but not in label names; a digit may not come first in
// either.
bool ValidName(const std::string& s, bool colon)
{
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Label values: backslash, double quote and line feed escaped; HELP: backslash and
// line feed.
std::string Escaped(const std::string& s, bool quote)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '"' && quote) out += "\\\"";
        else out += c;
    }
    return out;
}

std::string Number(double v)
{
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    // Whole numbers below 2^53 are printed in full, since %.15g would turn 1234567890123456 into
    // 1.23456789012346e+15. The bound also keeps the cast within long long.
    if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) return std::to_string((long long)v);
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

bool ReadSmall(const std::string& path, std::string* out)
{
    // Non-blocking: a FIFO in place of the file must not hold the request.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // One read of at most 512 bytes: anything longer is cut there. An empty file counts as success
    // with empty text, so callers must cope with that.
    char buf[512];
    ssize_t n;
    do n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    out->assign(buf, size_t(n));
    return true;
}

// Parses one series "name" or "name{k="v",...}" at text[pos]; pos moves past it.
bool Series(const std::string& text, size_t& pos, MxMetricSample* s)
{
    // On failure pos stays where parsing stopped, and the caller goes on from there.
    const size_t start = pos;
    while (pos < text.size() && text[pos] != '{' && text[pos] != ' ' && text[pos] != '\n' && text[pos] != '\t') ++pos;
    s->name = text.substr(start, pos - start);
    s->labels.clear();
    if (pos >= text.size() || text[pos] != '{') return !s->name.empty();
    ++pos;
    while (pos < text.size() && text[pos] != '}') {
        const size_t eq = text.find('=', pos);
        if (eq == std::string::npos || eq + 1 >= text.size() || text[eq + 1] != '"') return false;
        std::string key = text.substr(pos, eq - pos), value;
        pos = eq + 2;
        for (; pos < text.size() && text[pos] != '"'; ++pos) {
            // A raw line feed inside quotes is refused, so a missing closing quote cannot swallow
            // the lines after it.
            if (text[pos] == '\n') return false;
            // "\n" becomes a line feed and any other escaped character stands for itself, so an
            // escaped quote does not end the value.
            if (text[pos] == '\\' && pos + 1 < text.size()) {
                ++pos;
                value += text[pos] == 'n' ? '\n' : text[pos];
            } else {
                value += text[pos];
            }
        }
        if (pos >= text.size()) return false;
        ++pos;  // the closing quote
        s->labels.emplace_back(std::move(key), std::move(value));
        // The comma is optional, and one right before the closing brace is accepted.
        if (pos < text.size() && text[pos] == ',') ++pos;
    }
    if (pos >= text.size()) return false;
    ++pos;  // '}'
    return !s->name.empty();
}

void Add(std::vector<MxMetricSample>& out, const char* name, double value, const char* label = nullptr,
         const std::string& labelValue = std::string())
{
    MxMetricSample s;
    s.name = name;
    if (label) s.labels.emplace_back(label, labelValue);
    s.value = value;
    out.push_back(std::move(s));
}

// mxbridge's state file; the bridge counts as up while the process it names lives.
void Bridge(std::vector<MxMetricSample>& out)
{
    std::string text;
    std::map<std::string, long long> v;
    if (ReadSmall(MxBoardPath(kMxBridgeStatePath), &text)) {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(pos, end - pos);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoll(line.c_str() + eq + 1);
            pos = end + 1;
        }
    }
    // A missing file or a pid that is not a number gives 0, which counts as down. The test for
    // above 0 matters, because kill with 0 or a negative number addresses process groups.
    const long long pid = v.count("pid") ? v["pid"] : 0;
    // Signal 0 sends nothing and only checks that the process exists; EPERM means it exists but
    // belongs to another user.
    const bool up = pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
    Add(out, "mqtt_bridge_up", up ? 1 : 0);
    // The file can outlive the bridge, so its "connected" counts only while the process is up. The
    // connects counter is left out when it is down, rather than shown as 0.
    Add(out, "mqtt_connected", up && v["connected"] == 1 ? 1 : 0);
    if (up) Add(out, "mqtt_connects_total", double(v["connects"]));
}

} // namespace

bool MxParseMetricSamples(const std::string& text, std::vector<MxMetricSample>* out)
{
    const size_t before = out->size();
    size_t pos = 0;
    const auto blank = [&] {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r'))
            ++pos;
    };
    // Reads pairs of series and value, parted by blanks or line ends alike. Each round starts on a
    // character that is not blank and Series takes at least that one, so the loop ends on any
    // input.
    for (blank(); pos < text.size(); blank()) {
        MxMetricSample s;
        const bool ok = Series(text, pos, &s);
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        const size_t start = pos;
        while (pos < text.size() && text[pos] != ' ' && text[pos] != '\n' && text[pos] != '\t' && text[pos] != '\r')
            ++pos;
        const std::string value = text.substr(start, pos - start);
        char* end = nullptr;
        s.value = std::strtod(value.c_str(), &end);
        // The whole word must be a number. In "junk ports 8" the word after "junk" is not, so pos
        // goes back to "ports", which then pairs with 8.
        if (ok && !value.empty() && end && *end == '\0') {
            out->push_back(std::move(s));
        } else if (!value.empty()) {
            // Not a value: it may start the next pair.
            pos = start;
        }
    }
    // True only when this call added something; samples already in out are kept and do not count.
    return out->size() > before;
}

std::string MxWebMetricsText(const std::vector<MxMetricSample>& samples)
{
    std::vector<std::string> order;
    // The format wants all lines of a family together under one HELP and TYPE, while samples may
    // arrive mixed. Families keep the order in which they first appear. The pointers refer into
    // samples, which must not change until the text is built.
    std::map<std::string, std::vector<const MxMetricSample*>> byFamily;
    for (const MxMetricSample& s : samples) {
        if (!ValidName(s.name, true)) continue;
        auto& list = byFamily[s.name];
        if (list.empty()) order.push_back(s.name);
        list.push_back(&s);
    }
    std::string out;
    out.reserve(samples.size() * 64);
    for (const std::string& name : order) {
        const Family* f = Known(name);
        const std::string full = "mxswitch_" + name;
        out += "# HELP " + full + " " + Escaped(f ? f->help : "Reported by the unit", false) + "\n";
        out += "# TYPE " + full + " " + (f ? f->type : "untyped") + "\n";
        for (const MxMetricSample* s : byFamily[name]) {
            out += full;
            std::string labels;
            for (const auto& l : s->labels) {
                // Prometheus reserves label names starting with two underscores for itself. A
                // label dropped here does not drop its sample, and if none is left the braces go
                // too.
                if (!ValidName(l.first, false) || l.first.rfind("__", 0) == 0) continue;
                labels += (labels.empty() ? "" : ",") + l.first + "=\"" + Escaped(l.second, true) + "\"";
            }
            if (!labels.empty()) out += "{" + labels + "}";
            out += " " + Number(s->value) + "\n";
        }
    }
    return out;
}

MxWebMetricsReply MxWebMetrics(MxWebBlock& block)
{
    std::vector<MxMetricSample> samples;
    int ports = 0;
    uint32_t uptime = 0;
    // The values are copied out within the callback, the only place where c is used. If With
    // returns false they stay 0 and are not reported.
    const bool running = block.With([&](MxConfig* c) {
        ports = MxWebPorts(c);
        uptime = MxShared(c->nUptime);
    });
    Add(samples, "unit_up", running ? 1 : 0);
    if (running) {
        Add(samples, "ports", ports);
        Add(samples, "uptime_seconds", uptime);
    }
    std::string text;
    if (ReadSmall(MxBoardPath(MX_PATH_TEMPERATURE), &text) && !text.empty()) {
        char* end = nullptr;
        const long long milli = std::strtoll(text.c_str(), &end, 10);
        // The file holds thousandths of a degree: 47250 becomes 47.25. If no digits were read
        // there is no sample, rather than a false 0 degrees.
        if (end != text.c_str()) Add(samples, "temperature_celsius", double(milli) / 1000.0);
    }
    std::string reply;
    // The unit is asked only when its block shows it running, so a stopped unit does not cost the
    // wait. The parser gets the reply without its leading "OK ".
    if (running && MxLocalRequest("counters", &reply, kUnitWaitMs) && reply.rfind("OK ", 0) == 0)
        MxParseMetricSamples(reply.substr(3), &samples);
    Add(samples, "web_failed_logins_total", double(g_mxWebFailedLogins.load(std::memory_order_relaxed)));
    Bridge(samples);

    MxWebMetricsReply r;
    // The status is 200 even when the unit is down: unit_up tells that, and the other samples
    // still reach the reader.
    r.status = 200;
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    r.body = MxWebMetricsText(samples);
    return r;
}
