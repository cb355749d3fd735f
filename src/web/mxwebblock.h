#pragma once
// The unit's shared block as another process sees it. mxweb attaches the segment
// that the unit made (never creating, clearing or removing it), follows it when the
// unit starts again, and copies out what the page shows. Every access to the mapping
// goes through this class under its lock, since a refresh may detach it.

#include "core/mxconfig.h"
#include "platform/mxblockattach.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The parts of the block the page shows, copied out as bytes.
struct MxWebRaw {
    bool running = false;
    int ports = 0;   // bounded to 0..160
    int scenes = 0;  // bounded to 0..40
    int32_t beep = 0, backlight = 0, sleep = 0, baudrate = 0;
    uint32_t uptime = 0;
    char network[6][32] = {};
    std::vector<uint8_t> routes;                 // 2 bytes per output
    std::vector<std::string> inputs, outputs, sceneNames;  // Latin-1, as stored
    std::vector<uint8_t> splice;                 // 4 bytes per output

    bool operator==(const MxWebRaw& o) const;
};

class MxWebBlock {
public:
    // Attaches, follows a new segment, detaches one that is gone; then copies the
    // state out. Cheap enough for every 20 ms.
    MxWebRaw Read();

    // The bytes Read copies out but the uptime, raw (the running flag first), into
    // *out with its storage reused: a watch that finds them unchanged need not Read
    // (but for the uptime), and allocates nothing once the buffer has grown.
    void Stamp(std::vector<uint8_t>* out);

    // Whether the unit is running now (refreshes the attachment).
    bool Running();

    // The uptime alone, for the status: false (and *uptime left) while the unit
    // does not run.
    bool Uptime(uint32_t* uptime);

    // Runs f with the block while the unit runs; false (and f not run) otherwise.
    template <class F>
    bool With(F f)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        MxConfig* c = RefreshLocked();
        if (!c) return false;
        f(c);
        return true;
    }

    // Route map k (0 = live) of the running unit, 1-based inputs (0 = none).
    bool Map(int k, std::vector<int>* inputs);

    // How often a unit in its first second is asked whether it answers.
    static constexpr uint64_t kAskMs = 50;

private:
    // The block while the unit runs, null otherwise. A unit in its first second
    // (uptime still 0) runs once it answers on TCP 5000, asked at most every
    // kAskMs until it does.
    MxConfig* RefreshLocked();

    std::mutex m_lock;
    MxBlockAttach m_attach{MX_SHM_KEY, sizeof(MxConfig), offsetof(MxConfig, nUptime)};
    bool m_answered = false;  // the starting unit answered
    uint64_t m_askedMs = 0;
    bool m_asked = false;
};

// nPort / nScene of a block, bounded to the arrays they index (another process may
// have written anything there).
int MxWebPorts(const MxConfig* c);
int MxWebScenes(const MxConfig* c);

// 1-based input of a route entry, 0 for none or a value the unit does not route.
int MxWebInputOf(uint16_t entry, int ports);
