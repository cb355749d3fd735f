/*
 * Builds the JSON state of the unit from its block, the splice text, the temperature, the setup
 * name and the SW-P-08 endpoint's answer. Read makes the whole object and ReadStatus only the
 * cheap values; both store what they saw under m_lock and finish in StatusLocked, so their status
 * values follow the same rules. The first read of either kind starts a thread that asks for the
 * SW-P-08 answer, so a slow reply holds up no reader. The helpers for small files and hexadecimal
 * text stand apart from that state.
 */
#include "mxwebstate.h"

#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"
#include "platform/mxfile.h"
#include "platform/mxos.h"

#include <QJsonArray>
#include <cstdlib>

const char kMxSpliceTextPath[] = "/home/www/splice/splice.txt";
const char kMxTemperaturePath[] = "/sys/devices/virtual/thermal/thermal_zone0/temp";

namespace {

constexpr size_t kMaxSpliceText = 64 * 1024;

QJsonArray Captions(const std::vector<std::string>& texts)
{
    QJsonArray a;
    for (const std::string& t : texts) a.append(MxWebLatin1(t));
    return a;
}

// Whole degrees Celsius from the millidegrees of the thermal file; -1000 unreadable.
int Temperature(const std::string& path)
{
    std::string text;  // a few digits: held in place, not allocated
    if (!MxWebReadFile(path, &text, 16) || text.empty()) return -1000;
    char* end = nullptr;
    const long long milli = std::strtoll(text.c_str(), &end, 10);
    // No digits at all counts as unreadable, which strtoll alone would report as 0 degrees.
    if (end == text.c_str()) return -1000;
    // The division drops the fraction: 48750 gives 48.
    return int(milli / 1000);
}

} // namespace

// After any failure out is empty, never half filled. Read relies on this: it ignores the result
// and takes a missing splice text as an empty one.
bool MxWebReadFile(const std::string& path, std::string* out, size_t maxBytes)
{
    out->clear();
    // A FIFO or a device in a file's place is refused quietly here: the state is
    // read many times a second, and one line each time would fill the log.
    struct stat st;
    if (MxOsStat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    // The platform's read never blocks on one either (it opens without waiting).
    if (MxFileReadAll(path.c_str(), out, maxBytes)) return true;
    out->clear();
    return false;
}

std::string MxWebHex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // The high half comes first, so the byte 0x3f becomes "3f"; MxWebFromHex reads the pairs
        // in the same order.
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// A caller must look at the result before using out: an odd length leaves it untouched, and a bad
// digit leaves the bytes before it, so "3fzz" fails with 0x3f already stored.
bool MxWebFromHex(const std::string& hex, std::vector<uint8_t>* out)
{
    if (hex.size() % 2) return false;
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(uint8_t(hi * 16 + lo));
    }
    return true;
}

QString MxWebLatin1(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), int(bytes.size()));
}

QJsonObject MxWebState::FromRaw(const MxWebRaw& raw) const
{
    QJsonObject o;
    o["ports"] = raw.ports;
    o["scenes"] = raw.scenes;
    QJsonArray routes;
    // Each route is two bytes, low byte first: 0x02 followed by 0x01 makes 258. MxWebInputOf then
    // turns that into the value shown.
    for (int j = 0; j < raw.ports; ++j)
        routes.append(MxWebInputOf(uint16_t(raw.routes[2 * j] | raw.routes[2 * j + 1] << 8), raw.ports));
    o["routes"] = routes;
    QJsonObject captions;
    captions["inputs"] = Captions(raw.inputs);
    captions["outputs"] = Captions(raw.outputs);
    captions["scenes"] = Captions(raw.sceneNames);
    o["captions"] = captions;
    QJsonObject network;
    const char* const keys[6] = {"ip0", "mask0", "gate0", "ip1", "mask1", "gate1"};
    for (int i = 0; i < 6; ++i) network[keys[i]] = QString::fromLatin1(raw.network[i]);
    QJsonObject settings;
    settings["beep"] = raw.beep;
    settings["backlight"] = raw.backlight;
    settings["sleep"] = raw.sleep;
    settings["baudrate"] = raw.baudrate;
    settings["network"] = network;
    o["settings"] = settings;
    return o;
}

MxWebState::MxWebState(MxWebBlock& block, MxWebSetup& setup)
    : m_block(block), m_setup(setup), m_splicePath(MxBoardPath(kMxSpliceTextPath)),
      m_temperaturePath(MxBoardPath(kMxTemperaturePath))
{
}

MxWebState::~MxWebState()
{
    {
        // The flag is set under the lock so that the asker cannot miss it between testing it and
        // going to sleep. A request already under way is finished first, so the join may take that
        // long.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_stopAsking.notify_all();
    if (m_asker.joinable()) m_asker.join();
}

// "OK listening=1 port=8910 clients=2 serial=off" as JSON; null when not understood.
static QJsonValue Swp08Json(const std::string& reply)
{
    QJsonObject o;
    for (const QString& word : QString::fromStdString(reply.substr(3)).split(' ', Qt::SkipEmptyParts)) {
        const int eq = word.indexOf('=');
        // This refuses a word without '=' and one with nothing before it. One such word rejects
        // the whole reply, while an unknown key is merely skipped.
        if (eq <= 0) return QJsonValue();
        const QString key = word.left(eq), value = word.mid(eq + 1);
        if (key == "listening") o["listening"] = value == "1";
        else if (key == "port" || key == "clients") o[key] = value.toInt();
        else if (key == "serial") o["serial"] = value;
    }
    return o.contains("listening") && o.contains("clients") ? QJsonValue(o) : QJsonValue();
}

void MxWebState::AskSwp08()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        // The lock is open while the unit is asked, because the request may use its full timeout
        // and readers need the same lock.
        lock.unlock();
        std::string reply;
        const QJsonValue v = m_block.Running() && MxLocalRequest("swp08", &reply, 2000) ? Swp08Json(reply) : QJsonValue();
        lock.lock();
        // Counting only real changes lets MxWebStatus compare a number instead of the JSON value.
        if (v != m_swp08) {
            m_swp08 = v;
            ++m_swp08Changes;
        }
        // The pause starts after the answer, so a slow unit is asked less often. The predicate
        // ends it at once when the destructor sets m_stop.
        m_stopAsking.wait_for(lock, std::chrono::seconds(2), [this] { return m_stop; });
    }
}

void MxWebState::StartAskingLocked()
{
    // The caller holds m_lock, so two first reads cannot both start a thread, and none starts once
    // stopping has begun.
    if (!m_asker.joinable() && !m_stop) m_asker = std::thread([this] { AskSwp08(); });
}

MxWebStatus MxWebState::StatusLocked(bool running) const
{
    MxWebStatus s;
    s.seen = m_seen;
    s.running = running;
    // Uptime and temperature are the stored ones, so they stand still while the unit is down. The
    // SW-P-08 part is left null with a count of 0 instead.
    s.uptime = m_lastRaw.uptime;
    s.temperature = m_lastTemperature;
    if (running) {
        s.swp08 = m_swp08;
        s.swp08Changes = m_swp08Changes;
    }
    return s;
}

QJsonObject MxWebState::StatusJson(const MxWebStatus& status)
{
    QJsonObject o;
    o["uptime"] = qint64(status.uptime);
    o["temperature"] = status.temperature == -1000 ? QJsonValue() : QJsonValue(status.temperature);
    o["swp08"] = status.swp08;
    return o;
}

MxWebStatus MxWebState::ReadStatus()
{
    uint32_t uptime = 0;
    // The block and the temperature file are read before the lock is taken, so other readers are
    // not held up by that input.
    const bool running = m_block.Uptime(&uptime);
    const int temperature = running ? Temperature(m_temperaturePath) : -1000;
    std::lock_guard<std::mutex> lock(m_lock);
    StartAskingLocked();
    // As Read keeps them: the last values seen while the unit ran.
    if (running && m_seen) {
        // Nothing is stored before Read has seen a running unit, since m_lastRaw would then hold
        // an uptime without the state that belongs to it.
        m_lastRaw.uptime = uptime;
        m_lastTemperature = temperature;
    }
    return StatusLocked(running);
}

QJsonObject MxWebState::Read(MxWebStatus* status)
{
    const MxWebRaw raw = m_block.Read();
    const MxWebSetupValues setup = m_setup.Values();
    std::string text;
    MxWebReadFile(m_splicePath, &text, kMaxSpliceText);
    const int temperature = raw.running ? Temperature(m_temperaturePath) : -1000;

    std::lock_guard<std::mutex> lock(m_lock);
    StartAskingLocked();
    if (raw.running) {
        if (!m_seen || !(raw == m_lastRaw)) {
            // Uptime alone changes every second: only "status" follows it.
            MxWebRaw withoutUptime = raw;
            withoutUptime.uptime = m_lastRaw.uptime;
            // The copy carries the old uptime, so going from 100 to 101 alone compares equal and
            // m_lastJson is kept. That is right only because FromRaw leaves the uptime out of its
            // object; ReadStatus also changes it without rebuilding the JSON.
            if (!m_seen || !(withoutUptime == m_lastRaw)) m_lastJson = FromRaw(raw);
            m_lastRaw = raw;
            m_seen = true;
        }
        m_lastTemperature = temperature;
        m_lastText = text;
    }
    // This is a copy: the keys added below do not reach m_lastJson, which must hold nothing but
    // what FromRaw made.
    QJsonObject o = m_seen ? m_lastJson : QJsonObject();
    o["running"] = raw.running;
    // As the router endpoint names the device: the friendly name when one is set,
    // else the eth0 address, else the model name.
    QString name = QString::fromStdString(setup.friendlyName);
    if (name.isEmpty() && m_seen) name = QString::fromLatin1(m_lastRaw.network[0]);
    if (name.isEmpty() && m_seen) name = QString("Matrix Switcher %1x%1").arg(m_lastRaw.ports);
    o["name"] = name;
    // Taken after the stored values were updated and under the same lock, so the status handed
    // back and the one in the JSON are the same reading.
    const MxWebStatus s = StatusLocked(raw.running);
    if (m_seen) {
        QJsonObject splice;
        splice["list"] = QString::fromStdString(MxWebHex(m_lastRaw.splice.data(), m_lastRaw.splice.size()));
        splice["text"] = QString::fromUtf8(m_lastText.data(), int(m_lastText.size()));
        o["splice"] = splice;
        o["status"] = StatusJson(s);
    }
    if (status) *status = s;
    return o;
}
