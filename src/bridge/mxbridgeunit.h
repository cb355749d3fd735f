#pragma once
// The unit as mxbridge reaches it, only through what the unit documents: the shared
// block (read, and the live map written in one go for a salvo with an output off),
// and two lasting loopback connections, the router endpoint (its pushes wake the
// bridge, its locks bind the bridge, its routing blocks land in one route frame) and
// TCP 5000 (text commands). Everything runs in the bridge's one loop thread: the
// links never block; requests wait in order for their answers.

#include "core/mxconfig.h"
#include "platform/mxblockattach.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// The parts of the block the bridge publishes, copied out.
struct MxBridgeRaw {
    bool running = false;
    int ports = 0;   // bounded to 0..160
    int scenes = 0;  // bounded to 0..40
    int32_t beep = 0, backlight = 0, sleep = 0, baudrate = 0;
    uint32_t uptime = 0;
    std::string network[6];
    std::vector<int> routes;  // 1-based input per output, 0 = none
    std::vector<std::string> inputs, outputs, sceneNames;  // Latin-1, as stored
    std::vector<uint8_t> splice;  // 4 bytes per output
};

class MxBridgeBlock {
public:
    // Attaches (never creates), follows a new segment, lets go of a removed one.
    MxBridgeRaw Read();
    bool Running() { return Refresh() != nullptr; }
    // Writes these entries (0-based output, 1-based input, 0 = off) into the live
    // map as one copy of the range they span, as docs/shared-block.md asks.
    bool WriteRoutes(const std::vector<std::pair<int, int>>& routes);

private:
    MxConfig* Refresh() { return static_cast<MxConfig*>(m_attach.Refresh()); }

    MxBlockAttach m_attach{MX_SHM_KEY, sizeof(MxConfig), offsetof(MxConfig, nUptime)};
};

// The answer to a request: ok, or why not (the reason goes to <prefix>/error).
using MxBridgeAnswer = std::function<void(bool ok, const std::string& reason)>;

// One lasting connection to a loopback port, reconnected with a growing pause.
class MxBridgeLink {
public:
    virtual ~MxBridgeLink();
    int Fd() const { return m_fd; }
    bool Up() const { return m_fd >= 0 && m_ready; }
    // Connects when down and the pause since the last try is over.
    void Tend(int port);
    // Reads what arrived; false when the connection ended (it is then closed).
    bool OnReadable();
    void Close(const std::string& why);
    // Requests whose answer is overdue end the connection.
    void CheckOverdue();

protected:
    struct Pending {
        MxBridgeAnswer answer;
        std::chrono::steady_clock::time_point sent;
        int timeoutMs;
    };
    bool Send(const std::string& bytes, MxBridgeAnswer answer, int timeoutMs);
    void Answer(bool ok, const std::string& reason);
    virtual void Parse() = 0;
    virtual void OnConnected() {}
    virtual void OnClosed() {}

    int m_fd = -1;
    bool m_ready = false;  // the router link: once its prelude is read
    std::string m_in;
    std::deque<Pending> m_pending;

private:
    std::chrono::steady_clock::time_point m_nextTry;
    int m_pauseMs = 0;
};

// TCP 9990 (system/routerport): the prelude, locks, pushes, routing blocks.
class MxBridgeRouter : public MxBridgeLink {
public:
    // Per output (0-based): 'U' free, 'O' locked by a client of this address, 'L'
    // locked by another address.
    char Lock(int output) const;
    const std::string& UniqueId() const { return m_uniqueId; }
    // A push (or the prelude) told of a change since the last Take.
    bool TakeChanged();
    // One routing block: lines "output input", both 0-based.
    bool Route(const std::vector<std::pair<int, int>>& routes, MxBridgeAnswer answer);

protected:
    void Parse() override;
    void OnConnected() override;

private:
    void Block(const std::string& header, const std::vector<std::string>& lines);

    std::string m_locks;
    std::string m_uniqueId;
    bool m_changed = false;
    bool m_inPrelude = false;
};

// TCP 5000: one text command at a time per request ("0x3.", "recall2.").
class MxBridgeText : public MxBridgeLink {
public:
    bool Command(const std::string& command, int timeoutMs, MxBridgeAnswer answer);

protected:
    void Parse() override;
    void OnConnected() override { m_ready = true; }
};

// Reads a whole small file; false when unreadable or above maxBytes.
bool MxBridgeReadFile(const std::string& path, std::string* out, size_t maxBytes);
