#pragma once
// GET /metrics: the unit and the programs beside it in the Prometheus text format
// (exposition format 0.0.4), for a collector that scrapes every unit of a facility.
// The route calls
//     MxWebMetricsReply r = MxWebMetrics(block);   // block: mxweb's MxWebBlock
// and sends r.status (always 200: a scrape of a stopped unit says so in its samples),
// r.contentType ("text/plain; version=0.0.4; charset=utf-8") and r.body. It is read
// without a login unless web/metricslogin=1 (MxWebSetupValues::metricsLogin); then it
// takes the installer's session as the other installer routes do. One call costs a local
// request to the unit (at most kUnitWaitMs when the unit hangs) and a few small file
// reads. The login route calls MxWebCountFailedLogin() once for every refused
// attempt (wrong password, or refused by the limits).
//
// Families (each with HELP and TYPE), all named mxswitch_...:
//   unit_up, ports, uptime_seconds, temperature_celsius         from the block and the board
//   commands_total{way}, route_commits_total, matrix_frames_total,
//   matrix_frames_rewritten_total, store_writes_total{file},
//   store_failures_total{file}, clients{endpoint}               the unit's counters
//   web_failed_logins_total                                      mxweb's own
//   mqtt_bridge_up, mqtt_connected, mqtt_connects_total          mxbridge's state file
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class MxWebBlock;

struct MxWebMetricsReply {
    int status = 200;
    std::string contentType;
    std::string body;
};

MxWebMetricsReply MxWebMetrics(MxWebBlock& block);

inline std::atomic<uint64_t> g_mxWebFailedLogins{0};
inline void MxWebCountFailedLogin()
{
    g_mxWebFailedLogins.fetch_add(1, std::memory_order_relaxed);
}

// The longest wait for the unit's counters.
constexpr int kUnitWaitMs = 500;

// One sample: a family name without the prefix, its labels in order, its value.
struct MxMetricSample {
    std::string name;
    std::vector<std::pair<std::string, std::string>> labels;
    double value = 0;
};

// Samples of the text "name{k="v",...} value ..." (lines, or blanks between the
// pairs, as the unit's counters come); what does not parse is left out. False when
// nothing did.
bool MxParseMetricSamples(const std::string& text, std::vector<MxMetricSample>* out);

// The exposition text: the samples grouped by family in the order the families first
// come, HELP and TYPE before each (the known families' own, "untyped" for any other),
// label values escaped; a name or label name the format does not allow is left out.
std::string MxWebMetricsText(const std::vector<MxMetricSample>& samples);

// Where mxbridge keeps the MQTT link's state for this page: key=value lines
// pid, connected (0/1), connects (how many times it connected since it started).
constexpr const char* kMxBridgeStatePath = "/var/run/mxbridge.state";
