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

class MxWebState {
public:
    MxWebState(MxWebBlock& block, MxWebSetup& setup) : m_block(block), m_setup(setup) {}
    ~MxWebState();
    MxWebState(const MxWebState&) = delete;
    MxWebState& operator=(const MxWebState&) = delete;

    // Every key of /api/state but "session".
    QJsonObject Read();

    MxWebBlock& Block() { return m_block; }
    MxWebSetup& Setup() { return m_setup; }

private:
    QJsonObject FromRaw(const MxWebRaw& raw) const;
    void AskSwp08();

    MxWebBlock& m_block;
    MxWebSetup& m_setup;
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
    std::thread m_asker;
    std::condition_variable m_stopAsking;
    bool m_stop = false;
};
