#pragma once
// The state the page shows, as JSON: the block's part, the splice text, the
// temperature and the device name. While the unit is not running the last values
// seen stand, with "running": false.

#include "mxwebblock.h"
#include "mxwebsetup.h"

#include <QJsonObject>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Board files mxweb reads and writes beside the block.
extern const char kMxSpliceTextPath[];   // the web interface's current splice text
extern const char kMxTemperaturePath[];

// Reads a whole small file; false when it cannot be read or is above maxBytes.
bool MxWebReadFile(const std::string& path, std::string* out, size_t maxBytes);

// Bytes as lower-case hexadecimal text and back (false on a bad digit or odd length).
std::string MxWebHex(const uint8_t* bytes, size_t n);
bool MxWebFromHex(const std::string& hex, std::vector<uint8_t>* out);

// Latin-1 bytes as UTF-8 JSON text.
QString MxWebLatin1(const std::string& bytes);

// What Read's "status" is made of, and whether the unit runs: the watch compares
// these before it builds any JSON.
struct MxWebStatus {
    bool seen = false;  // a running unit was seen: Read has a "status"
    bool running = false;
    uint32_t uptime = 0;
    int temperature = -1000;  // -1000: unreadable
    QJsonValue swp08;         // null while the unit does not run or did not tell
    uint64_t swp08Changes = 0;  // counts changes of the unit's answer, so that
                                // comparing needs no look into swp08

    bool operator==(const MxWebStatus& o) const
    {
        return seen == o.seen && running == o.running && uptime == o.uptime && temperature == o.temperature &&
               swp08Changes == o.swp08Changes;
    }
    bool operator!=(const MxWebStatus& o) const { return !(*this == o); }
};

class MxWebState {
public:
    MxWebState(MxWebBlock& block, MxWebSetup& setup);
    ~MxWebState();
    MxWebState(const MxWebState&) = delete;
    MxWebState& operator=(const MxWebState&) = delete;

    // Every key of /api/state but "session"; status: what its "status" was made of.
    QJsonObject Read(MxWebStatus* status = nullptr);
    // The status alone (the block's uptime, the temperature, the SW-P-08 endpoint as
    // last told), as Read would make it now; reads nothing else and allocates nothing.
    MxWebStatus ReadStatus();
    // Read's "status" from its values.
    static QJsonObject StatusJson(const MxWebStatus& status);

    MxWebBlock& Block() { return m_block; }
    MxWebSetup& Setup() { return m_setup; }

private:
    QJsonObject FromRaw(const MxWebRaw& raw) const;
    void AskSwp08();
    // The asker started once (the first read).
    void StartAskingLocked();
    MxWebStatus StatusLocked(bool running) const;

    MxWebBlock& m_block;
    MxWebSetup& m_setup;
    const std::string m_splicePath, m_temperaturePath;
    std::mutex m_lock;
    MxWebRaw m_lastRaw;          // the last state seen while the unit ran
    QJsonObject m_lastJson;      // and its JSON, kept while the raw state stays
    bool m_seen = false;
    std::string m_lastText;
    int m_lastTemperature = -1000;
    std::string m_lastName;
    // The SW-P-08 endpoint as the unit last told it (asked every few seconds off the
    // callers' threads: Read runs on the server's loop).
    QJsonValue m_swp08;
    uint64_t m_swp08Changes = 0;
    std::thread m_asker;
    std::condition_variable m_stopAsking;
    bool m_stop = false;
};
