#pragma once
// One event of the unit's log: who changed what, from where, and when. Its line
// (docs/events.md) is what the ring on flash holds, what the API hands out and what
// the CSV export is made from:
//
//   <seq> <time> <kind> <way> <peer> <number> <routes> <text>
//
// eight fields split by single spaces; an empty field is "-"; a byte that is a
// space, a control, '%' or ',' (and a lone "-") is written %XX. Routes are
// "output:before>after" joined by commas, numbered from 1 as the unit's commands
// and pages number them.

#include <cstdint>
#include <string>
#include <vector>

enum class MxEventKind : uint8_t {
    Route,        // outputs given new inputs (routes hold before and after)
    SceneSave,    // number: the scene
    SceneRecall,  // number: the scene; routes: the outputs it changed
    Caption,      // number: the port (text: the caption)
    Splice,       // number: the splice layout
    Settings,     // text: key=value
    Address,      // number: the interface (0, 1); text: the address
    Lock,         // number: 1 locked, 0 unlocked; text: what
    Login,        // text: the user's role (never a password)
    LoginFailed,  // text: the name tried (never a password)
    Restore,      // a backup put back
    Start,
    Stop,         // a clean stop
    StoreFailed,  // text: the file
    PortFailed,   // text: the port
    Count
};

// The way a change came in.
enum class MxEventWay : uint8_t {
    Unit,     // the unit itself (start, stop, failures)
    Touch,
    Panel,    // front-panel keys
    Remote,   // infra-red remote
    Serial1,  // control ports
    Serial2,
    Tcp,      // TCP 5000
    Udp,      // UDP 4000..4007
    Router,   // TCP 9990
    Swp08,    // the SW-P-08 endpoint
    Web,
    Local,    // a request of another process on the board
    Count
};

struct MxEventRoute {
    int output = 0;  // from 1
    int before = 0;  // input, from 1 (0: none)
    int after = 0;
    bool operator==(const MxEventRoute& o) const
    {
        return output == o.output && before == o.before && after == o.after;
    }
};

struct MxEvent {
    uint64_t seq = 0;     // given by the log, from 1
    int64_t timeMs = 0;   // wall time, ms since 1970 (UTC)
    MxEventKind kind = MxEventKind::Route;
    MxEventWay way = MxEventWay::Unit;
    std::string peer;     // "10.0.0.5:51234", "ttymxc3", a web role; may be empty
    int number = -1;      // scene, port, interface...; -1: none
    std::vector<MxEventRoute> routes;
    std::string text;

    bool operator==(const MxEvent& o) const
    {
        return seq == o.seq && timeMs == o.timeMs && kind == o.kind && way == o.way && peer == o.peer &&
               number == o.number && routes == o.routes && text == o.text;
    }
};

// Longest peer and text kept (longer ones are cut): a record stays small.
constexpr size_t kMxEventMaxText = 256;

const char* MxEventKindName(MxEventKind k);
const char* MxEventWayName(MxEventWay w);
bool MxEventKindFromName(const std::string& s, MxEventKind* k);
bool MxEventWayFromName(const std::string& s, MxEventWay* w);

// The wall clock of the log: the test clock's milliseconds while it runs (so tests
// get fixed times), else the system's real-time clock.
int64_t MxEventWallMs();

// "2027-01-02T20:31:52.123Z" and back.
std::string MxEventTime(int64_t ms);
bool MxEventParseTime(const std::string& s, int64_t* ms);

// The line of an event (no newline) and back. Parse is strict: anything but a
// line Line could have made is refused.
std::string MxEventLine(const MxEvent& e);
bool MxEventParse(const std::string& line, MxEvent* e);

// CSV (RFC 4180) of the same fields, routes as in the line, text decoded.
std::string MxEventCsvHeader();
std::string MxEventCsv(const MxEvent& e);

// CRC-32 (IEEE) of the bytes, for the records on flash.
uint32_t MxEventCrc(const char* data, size_t len);
