#pragma once
// Where a change came from, and who is told of it. Every command that reaches the
// unit carries an MxSource: the way in (the endpoint or device it arrived on) and the
// peer on it. A session makes its source once and hands it by reference with each
// call, so telling a listener costs no copy.
#include <cstdint>
#include <string>

enum class MxWayIn : uint8_t {
    Unit,     // the unit itself: start-up, a stop, its own stores
    Touch,    // the touch screen
    Panel,    // the front panel's keys
    Remote,   // the front panel's infra-red remote
    Serial1,  // control port 1 (peer: the device path)
    Serial2,  // control port 2
    Tcp,      // TCP 5000 (peer: address:port)
    Udp,      // UDP 4000..4007 (peer: address:port of the sender)
    Router,   // the router endpoint, TCP 9990 by default (peer: address:port)
    Swp08,    // the SW-P-08 endpoint (peer: address:port)
    Web,      // the web interface (peer: what mxweb names: address:port, role)
    Local,    // a local request of another process on the board (peer: "pid N")
};

// A short stable name for logs and records: "unit", "touch", "panel", "remote",
// "serial1", "serial2", "tcp", "udp", "router", "swp08", "web", "local".
const char* MxWayInName(MxWayIn way);

struct MxSource {
    MxWayIn way = MxWayIn::Unit;
    std::string peer;
};

// The unit's own source (no peer), for changes nobody outside asked for.
const MxSource& MxUnitSource();

// The source of the calling thread's changes when a caller names none: the touch
// pages and the front panel call the engine without one. Unset: MxUnitSource().
// The pointed-to source must outlive the thread's calls.
void MxSetThreadSource(const MxSource* src);
const MxSource& MxThreadSource();

// One output whose input changed: before and after are 0-based inputs, or
// MX_ROUTE_NONE (0xFFFF) for off.
struct MxRouteEdit {
    uint16_t output;
    uint16_t before;
    uint16_t after;
};

// Told of every change of what the unit keeps, from the thread that made the change,
// right after it was made (the live map written, the store taken: its file is
// written at once or with the stores' pacing). Calls may come from several threads
// at once; each must return quickly and never call back into the unit (queue what
// is to be done). The arguments live only for the call. Set once
// (MxUnit::MxListenForEvents); the listener outlives the unit's threads.
class MxEventListener {
public:
    virtual ~MxEventListener() = default;
    // The live map changed: the outputs whose input changed (each once, in the order
    // set), as one change. Told while the change is held, so route changes are told
    // in the order they were made.
    virtual void RoutesChanged(const MxSource& src, const MxRouteEdit* changes, int count) = 0;
    // Scene n (1..nScene) was stored from the live map / became the live map. A
    // recall's route change is told as well, with the same source, before this.
    virtual void SceneSaved(const MxSource& /*src*/, int /*scene*/) {}
    virtual void SceneRecalled(const MxSource& /*src*/, int /*scene*/) {}
    // A caption was stored with a new text (NUL-terminated, at most 31 bytes, UTF-8).
    enum class Caption : uint8_t { Input, Output, Scene };
    // index: 0-based input or output, or the scene 1..nScene.
    virtual void CaptionChanged(const MxSource& /*src*/, Caption /*kind*/, int /*index*/,
                                const char* /*before*/, const char* /*after*/) {}
    // The settings (setup.ini and the network files) were stored from the block.
    virtual void SettingsSaved(const MxSource& /*src*/) {}
    // An output of the router endpoint was locked by src's peer (locked) or freed.
    virtual void LockChanged(const MxSource& /*src*/, int /*output*/, bool /*locked*/) {}
    // Scene n's splice layout was stored with it, or loaded for the matrix board a
    // second after its recall (with the recall's source).
    virtual void SpliceStored(const MxSource& /*src*/, int /*scene*/) {}
    virtual void SpliceRecalled(const MxSource& /*src*/, int /*scene*/) {}
    // Interface iface (0 eth0, 1 eth1) was stored with other values than it had:
    // "<address> <netmask> <gateway>".
    virtual void AddressChanged(const MxSource& /*src*/, int /*iface*/, const char* /*values*/) {}
    // A store's file (its board path) could not be written; told once until it is.
    virtual void StoreFailed(const char* /*file*/) {}
    // A serial port (its board path) failed: "cannot be opened", "hung up", "read
    // error: <reason>", "route frame short". Told once until the port works again.
    virtual void PortFailed(const char* /*port*/, const char* /*what*/) {}
    // The web interface's: a login as role (ok), or one refused for role; a backup
    // put back.
    virtual void LoginTried(const MxSource& /*src*/, const char* /*role*/, bool /*ok*/) {}
    virtual void Restored(const MxSource& /*src*/) {}
};
