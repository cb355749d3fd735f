/*
 * Publishes the switcher's state to an MQTT broker and carries commands from the broker back to
 * the switcher. Run is the main loop: it waits on the stop signals, the event queue and the two
 * links to the unit, then OnEvents sorts what the broker sent, Tick publishes what changed and
 * Next passes waiting commands on. The broker callbacks run on libmosquitto's own thread; they
 * hand over to the loop through Post, whose queue is guarded by m_lock. Identify must settle the
 * unit's ID and the topic prefix before StartMqtt, which builds the will and the client name from
 * them.
 */
#include "mxbridge.h"

#include "core/mxstore.h"
#include "platform/mxboardroot.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cctype>
#include <cstdio>
#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MX_BRIDGE_VERSION
#define MX_BRIDGE_VERSION "dev"
#endif

namespace {

using Clock = std::chrono::steady_clock;

const char kSetup[] = "/home/app/config/setup.ini";
// Paths as on the board. This one and the three below go through MxBoardPath before a file is
// opened, so the bridge also runs in a simulated root.
const char kTemperature[] = "/sys/devices/virtual/thermal/thermal_zone0/temp";
const char kSpliceText[] = "/home/www/splice/splice.txt";
// The link's state for mxweb's /metrics (kMxBridgeStatePath in src/web/mxwebmetrics.h).
const char kRunDir[] = "/var/run";
const char kStateFile[] = "/var/run/mxbridge.state";
constexpr int kTextPort = 5000;
constexpr int kRecallMs = 10000;  // a recall answers after its one-second pause
constexpr int kCommandMs = 5000;
constexpr int kWaitForUnitMs = 5000;  // a command waits this long for the links
// Bounds the queue when commands come in faster than the unit answers; those beyond it go to the
// error topic.
constexpr size_t kMaxCommands = 1000;
// MQTT lets a broker give up a silent client after one and a half times this, 45 s, and then it
// sends the will.
constexpr int kKeepAliveS = 30;

void Say(const std::string& line)
{
    std::printf("mxbridge: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string Text(QSettings& ini, const char* key)
{
    return MxIniText(ini.value(key)).trimmed().toStdString();
}

// 12 hexadecimal digits, lower case, from a hardware address ("02:a0:c5:e1:f7:b3")
// or a kept ID ("02A0C5E1F7B3"); empty when it is neither.
std::string IdOf(const std::string& text)
{
    std::string id;
    for (char c : text) {
        if (c == ':' || c == '\n' || c == '\r' || c == ' ') continue;
        // One character that is neither a hexadecimal digit nor a separator rejects the whole
        // text, so that a half-read ID is not used.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
        id += char(std::tolower(static_cast<unsigned char>(c)));
    }
    // An interface without a real address reports all zeros. That counts as no ID, and Identify
    // goes on to its next source.
    return id.size() == 12 && id != "000000000000" ? id : std::string();
}

// "host:port", "[v6]:port" or "host".
bool ParseBroker(const std::string& text, std::string* host, int* port, std::string* reason)
{
    std::string h = text, p;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:8883"
    // gives host "::1" and port "8883".
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            *reason = "mqtt/broker \"" + text + "\" lacks its ']'";
            return false;
        }
        h = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                *reason = "mqtt/broker \"" + text + "\" is not host:port";
                return false;
            }
            p = text.substr(close + 2);
        }
    } else if (text.find(':') != std::string::npos) {
        // Split at the last colon: "broker:1884" gives "broker" and "1884". An IPv6 address with
        // no brackets would lose its last group here.
        h = text.substr(0, text.rfind(':'));
        p = text.substr(text.rfind(':') + 1);
    }
    // With no port, as in "broker" or "broker:", *port keeps the default the caller put there.
    if (!p.empty()) {
        const int n = MxBridgeNumber(p, 65535);
        if (n == 0) {
            *reason = "mqtt/broker port \"" + p + "\" is not a port number";
            return false;
        }
        *port = n;
    }
    if (h.empty()) {
        *reason = "mqtt/broker \"" + text + "\" names no host";
        return false;
    }
    *host = h;
    return true;
}

// The topic relative to the prefix, or empty when it is not under it.
std::string Relative(const std::string& topic, const std::string& prefix)
{
    // The slash is tested as well, so the prefix "mxswitch/ab" does not take in
    // "mxswitch/abc/state". At least one character has to follow it.
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/')
        return std::string();
    return topic.substr(prefix.size() + 1);
}

std::string ErrorJson(const std::string& topic, const std::string& payload, const std::string& reason)
{
    // The payload comes from any client and need not be valid UTF-8; bytes that are not become
    // replacement characters, so the JSON stays well formed.
    QJsonObject o{{"topic", QString::fromStdString(topic)},
                  {"payload", QString::fromUtf8(payload.data(), int(payload.size()))},
                  {"error", QString::fromStdString(reason)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

// Fills *s from setup.ini. False means a setting cannot be used and *reason tells which; true with
// an empty host means that no broker is set, which the caller has to check.
bool MxBridgeReadSettings(MxBridgeSettings* s, std::string* reason)
{
    *s = MxBridgeSettings();
    MxIniFile file(kSetup, MxIniFile::Read);
    QSettings& ini = file.Ini();
    const std::string broker = Text(ini, "mqtt/broker");
    s->prefix = Text(ini, "mqtt/prefix");
    while (!s->prefix.empty() && s->prefix.back() == '/') s->prefix.pop_back();
    s->user = Text(ini, "mqtt/user");
    // Not trimmed like the other values, because blanks may belong to a password.
    s->password = MxIniText(ini.value("mqtt/password")).toStdString();
    s->tls = Text(ini, "mqtt/tls") == "1";
    s->cafile = Text(ini, "mqtt/cafile");
    const std::string router = Text(ini, "system/routerport");
    s->routerPort = router.empty() ? 9990 : router == "0" ? 0 : MxBridgeNumber(router, 65535);
    // A missing or unreadable port falls back to 9990, for example "abc", which MxBridgeNumber
    // turns into 0. Just the text "0" itself switches the router link off.
    if (s->routerPort == 0 && router != "0") s->routerPort = 9990;
    s->friendlyName = MxIniText(ini.value("system/friendlyname")).trimmed().toStdString();
    s->routerId = Text(ini, "system/routerid");
    // MQTT allows + and # in subscriptions but not in the topics one publishes to, and the prefix
    // is used for both.
    if (s->prefix.find_first_of("+#") != std::string::npos) {
        *reason = "mqtt/prefix \"" + s->prefix + "\" holds a wildcard";
        return false;
    }
    if (broker.empty()) return true;
    // The usual MQTT ports with and without TLS; a port in mqtt/broker replaces them.
    s->port = s->tls ? 8883 : 1883;
    return ParseBroker(broker, &s->host, &s->port, reason);
}

MxBridge::~MxBridge()
{
    // The callbacks hold a pointer to this object, so the loop thread must have ended by now; Run
    // sees to that before it returns.
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        mosquitto_lib_cleanup();
    }
    if (m_wake >= 0) close(m_wake);
}

// Finds the ID, the topic prefix and the name the bridge goes by. Returns false when a stop signal
// came during the wait, which Run treats as a normal end.
bool MxBridge::Identify(int signalFd)
{
    // As the router endpoint reports the unit's unique ID: eth0's hardware address,
    // else the ID kept in setup.ini; a unit that has neither yet makes one at its
    // first start and tells it in the prelude.
    std::string mac;
    MxBridgeReadFile(MxBoardPath("/sys/class/net/eth0/address"), &mac, 64);
    m_who.id = IdOf(mac.substr(0, mac.find('\n')));
    if (m_who.id.empty()) m_who.id = IdOf(m_settings.routerId);
    const auto until = Clock::now() + std::chrono::milliseconds(10000);
    // Waits at most ten seconds, and just when there is a router endpoint to ask. The poll ends
    // after 100 ms so that Tend gets another turn while the link is down.
    while (m_who.id.empty() && m_settings.routerPort > 0 && Clock::now() < until) {
        m_router.Tend(m_settings.routerPort);
        pollfd p[2] = {{signalFd, POLLIN, 0}, {m_router.Fd(), POLLIN, 0}};
        if (poll(p, m_router.Fd() >= 0 ? 2 : 1, 100) > 0) {
            if (p[0].revents) return false;
            if (p[1].revents) m_router.OnReadable();
        }
        if (m_router.Up()) m_who.id = IdOf(m_router.UniqueId());
    }
    if (m_who.id.empty()) {
        // Filled with zeros and passed one byte short, so the name is terminated even when
        // gethostname cuts it.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // Letters and digits alone are kept, as the ID becomes part of topics: "Matrix-01" gives
        // "matrix01".
        for (char* c = host; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) m_who.id += char(std::tolower(*c));
        if (m_who.id.empty()) m_who.id = "unit";
    }
    // Without mqtt/prefix the ID keeps units on one broker apart, as in mxswitch/02a0c5e1f7b3.
    m_who.prefix = m_settings.prefix.empty() ? "mxswitch/" + m_who.id : m_settings.prefix;
    m_who.version = MX_BRIDGE_VERSION;
    m_who.name = m_settings.friendlyName;
    return true;
}

// Writes the state file, or removes it when present is false, so that a missing file means the
// bridge is not running. A failed write is not reported and leaves the previous file in place.
void MxBridge::WriteLinkState(bool present)
{
    const std::string path = MxBoardPath(kStateFile);
    if (!present) {
        unlink(path.c_str());
        return;
    }
    // The results are ignored: normally the folders exist already, and if they cannot be made the
    // fopen below fails.
    mkdir(MxBoardPath("/var").c_str(), 0755);
    mkdir(MxBoardPath(kRunDir).c_str(), 0755);
    const std::string text = "pid=" + std::to_string(getpid()) + "\nconnected=" + (m_connected ? "1" : "0") +
                             "\nconnects=" + std::to_string(m_connects) + "\n";
    // Whole or not at all for a reader: written beside it, then renamed over it.
    const std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is checked too, since buffered text may reach the disk only then and fail on a full
    // one.
    if (std::fclose(f) == 0 && ok) std::rename(tmp.c_str(), path.c_str());
    else unlink(tmp.c_str());
}

// Hands an event from libmosquitto's thread to the loop. It is queued before the wake-up is
// written, so the loop finds it when poll returns.
void MxBridge::Post(Event e)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(std::move(e));
    }
    // An eventfd adds up what is written to it: several posts may end in one wake-up, which is
    // enough because OnEvents takes the whole queue.
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
}

// Prepares the client without connecting; TendMqtt does that. The will, the login and the TLS
// settings go into the connection and have to be set before it is made.
bool MxBridge::StartMqtt()
{
    mosquitto_lib_init();
    const std::string client = "mxbridge-" + m_who.id;
    // true asks for a clean session: the broker forgets the subscriptions at a disconnect, which
    // is why the connect callback makes them each time.
    m_mosq = mosquitto_new(client.c_str(), true, this);
    if (!m_mosq) return false;
    const std::string availability = Full("availability");
    // Sent by the broker when the connection breaks without a goodbye. It is retained, so clients
    // that come later see "offline" too; 7 is the length of that word.
    mosquitto_will_set(m_mosq, availability.c_str(), 7, "offline", 1, true);
    if (!m_settings.user.empty())
        mosquitto_username_pw_set(m_mosq, m_settings.user.c_str(),
                                  m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    if (m_settings.tls) {
        // Without a cafile the system's certificate folder is used as it is; a cafile is looked up
        // under the board root.
        const int rc = m_settings.cafile.empty()
                           ? mosquitto_tls_set(m_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                           : mosquitto_tls_set(m_mosq, MxBoardPath(m_settings.cafile.c_str()).c_str(), nullptr,
                                               nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            Say("mqtt/cafile " + m_settings.cafile + ": " + mosquitto_strerror(rc));
            return false;
        }
    }
    // After a lost connection libmosquitto tries again after 1 s and lets the pause grow up to 30
    // s.
    mosquitto_reconnect_delay_set(m_mosq, 1, 30, true);
    // A change is several small messages in a row: without this the second waits for
    // the broker's delayed acknowledgement of the first (40 ms).
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_mosq, [](mosquitto* m, void* self, int rc) {
        auto* b = static_cast<MxBridge*>(self);
        if (rc != 0) {
            Say(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
            return;
        }
        // Read here on the other thread without the lock, which works because the prefix stays as
        // it is once Identify has set it.
        const std::string p = b->m_who.prefix;
        const std::string node = b->m_who.Node();
        // The first three are commands. The others are topics the bridge publishes itself: their
        // retained copies come back after connecting and let OnEvents find those of outputs and
        // scenes that are gone.
        for (const std::string& t : {p + "/output/+/set", p + "/salvo/set", p + "/scene/+/recall", p + "/output/+",
                                     p + "/output/+/source", "homeassistant/+/" + node + "/+/config"})
            mosquitto_subscribe(m, nullptr, t.c_str(), 1);
        b->Post({Event::Connected, {}, {}, false});
    });
    mosquitto_disconnect_callback_set(m_mosq, [](mosquitto*, void* self, int) {
        static_cast<MxBridge*>(self)->Post({Event::Disconnected, {}, {}, false});
    });
    mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
        // Topic and payload are copied, because libmosquitto frees the message after the callback.
        // The payload has no terminating zero, so its length is given.
        static_cast<MxBridge*>(self)->Post(
            {Event::Message, m->topic, std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)),
             m->retain});
    });
    return true;
}

void MxBridge::TendMqtt()
{
    // Until the first connection is made this thread tries, with a growing pause;
    // from then on libmosquitto's loop thread reconnects by itself.
    if (m_loopStarted || Clock::now() < m_nextConnect) return;
    // Success just means that the attempt has begun; whether the broker accepts shows in the
    // connect callback.
    const int rc = mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port, kKeepAliveS);
    if (rc == MOSQ_ERR_SUCCESS) {
        m_loopStarted = mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
        return;
    }
    if (m_connectPauseS == 0) Say(std::string("broker not reached yet: ") + mosquitto_strerror(rc));
    // The pauses run 1, 2, 4, 8, 16 and then 30 s. The failure is printed for the first attempt
    // alone.
    m_connectPauseS = m_connectPauseS == 0 ? 1 : std::min(m_connectPauseS * 2, 30);
    m_nextConnect = Clock::now() + std::chrono::seconds(m_connectPauseS);
}

void MxBridge::Publish(const std::string& topic, const std::string& payload, bool retain)
{
    // Dropped without a broker, not queued. For the state topics nothing is lost, as Tick sends
    // them all again after a connect.
    if (!m_mosq || !m_connected) return;
    mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, retain);
}

// Brings the retained topics at the broker from *have to want: new and changed ones are sent,
// those no longer wanted are removed, and *have is updated to match. Keys are relative to the
// prefix, except those under homeassistant/, which are full topics.
void MxBridge::PublishAll(const std::map<std::string, std::string>& want, std::map<std::string, std::string>* have)
{
    for (const auto& t : want) {
        auto it = have->find(t.first);
        if (it != have->end() && it->second == t.second) continue;
        const std::string topic = t.first.rfind("homeassistant/", 0) == 0 ? t.first : Full(t.first);
        Publish(topic, t.second, true);
        (*have)[t.first] = t.second;
    }
    for (auto it = have->begin(); it != have->end();) {
        if (want.count(it->first)) {
            ++it;
            continue;
        }
        // An output or scene above the counts: its retained topic goes.
        const std::string topic = it->first.rfind("homeassistant/", 0) == 0 ? it->first : Full(it->first);
        // An empty retained message makes the broker forget the one it keeps for that topic.
        Publish(topic, std::string(), true);
        it = have->erase(it);
    }
}

void MxBridge::OnEvents()
{
    // Resets the wake-up before the queue is taken. The other way round, an event posted between
    // the two steps would lie there until the next wake-up.
    uint64_t n = 0;
    (void)!read(m_wake, &n, sizeof n);
    std::deque<Event> events;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Swapped out under the lock and handled without it, so libmosquitto's thread is not held
        // up by publishing or file writes.
        events.swap(m_events);
    }
    for (Event& e : events) {
        if (e.kind == Event::Connected) {
            // m_fresh tells Tick that this connection has been sent nothing yet.
            m_connected = m_fresh = true;
            ++m_connects;
            WriteLinkState(true);
            Say("connected to the broker " + m_settings.host + ":" + std::to_string(m_settings.port) + ", prefix " +
                m_who.prefix);
            continue;
        }
        if (e.kind == Event::Disconnected) {
            // Printed just for a connection that had stood, not for each failed attempt to restore
            // it.
            if (m_connected) Say("the broker connection ended; trying again");
            m_connected = false;
            WriteLinkState(true);
            continue;
        }
        const std::string rel = Relative(e.topic, m_who.prefix);
        // Matches salvo/set, output/N/set and scene/N/recall. The length tests come first because
        // size() - 4 would wrap round for a shorter text. N itself is checked later, in Execute.
        const bool command = rel == "salvo/set" || (rel.size() > 4 && rel.compare(rel.size() - 4, 4, "/set") == 0 &&
                                                    rel.rfind("output/", 0) == 0) ||
                             (rel.rfind("scene/", 0) == 0 && rel.size() > 7 &&
                              rel.compare(rel.size() - 7, 7, "/recall") == 0);
        if (command) {
            // A retained command would be carried out again at every reconnect.
            if (e.retained) continue;
            if (m_commands.size() >= kMaxCommands) {
                Refuse({e.topic, e.payload}, "too many commands are waiting");
                continue;
            }
            m_commands.push_back({e.topic, e.payload});
            continue;
        }
        // Retained topics of outputs or scenes the unit no longer has, from an
        // earlier run with more ports.
        if (m_seen && m_raw.running && !e.payload.empty() &&
            MxBridgeStale(e.topic, m_who, m_raw.ports, m_raw.scenes))
            Publish(e.topic, std::string(), true);
    }
}

// The first that is set counts: the friendly name, the unit's first network text, then a name made
// of the size, such as "Matrix Switcher 16x16".
std::string MxBridge::Name(const MxBridgeRaw& raw)
{
    if (!m_settings.friendlyName.empty()) return m_settings.friendlyName;
    if (!raw.network[0].empty()) return raw.network[0];
    return "Matrix Switcher " + std::to_string(raw.ports) + "x" + std::to_string(raw.ports);
}

int MxBridge::Temperature()
{
    std::string text;
    // -1000 stands for no reading, well below what a sensor can report.
    if (!MxBridgeReadFile(MxBoardPath(kTemperature), &text, 16) || text.empty()) return -1000;
    char* end = nullptr;
    const long long milli = std::strtoll(text.c_str(), &end, 10);
    // The kernel gives thousandths of a degree: "47230" becomes 47. When no digit was read, end
    // still points at the start.
    return end == text.c_str() ? -1000 : int(milli / 1000);
}

// One pass of upkeep, run after each wake-up or timeout of the loop: tends the links, rereads the
// files once a second and publishes what differs from what the broker was last sent.
void MxBridge::Tick()
{
    const MxBridgeRaw raw = m_block.Read();
    if (raw.running) {
        m_router.Tend(m_settings.routerPort);
        m_text.Tend(kTextPort);
    } else {
        // The unit stopped: its connections are of no more use.
        if (m_router.Fd() >= 0) m_router.Close("the switcher stopped");
        if (m_text.Fd() >= 0) m_text.Close("the switcher stopped");
    }
    m_router.CheckOverdue();
    m_text.CheckOverdue();
    m_router.TakeChanged();

    const auto now = Clock::now();
    // Once a second, and at once when the unit comes or goes.
    if (now - m_filesAt >= std::chrono::seconds(1) || raw.running != m_filesRunning) {
        m_filesAt = now;
        m_filesRunning = raw.running;
        m_temperature = raw.running ? Temperature() : -1000;
        MxBridgeReadFile(MxBoardPath(kSpliceText), &m_spliceText, 64 * 1024);
        struct stat st = {};
        // Compared to the nanosecond, so two saves within one second are told apart. The friendly
        // name is all that is taken over here; the other settings keep their values from the
        // start.
        if (stat(MxBoardPath(kSetup).c_str(), &st) == 0 &&
            (st.st_mtim.tv_sec != m_setupTime.tv_sec || st.st_mtim.tv_nsec != m_setupTime.tv_nsec)) {
            m_setupTime = st.st_mtim;
            MxIniFile file(kSetup, MxIniFile::Read);
            m_settings.friendlyName = MxIniText(file.Ini().value("system/friendlyname")).trimmed().toStdString();
        }
    }
    if (raw.running) {
        // The last picture of a running unit is kept, so its routes and names can still be shown
        // after it has stopped.
        m_raw = raw;
        m_seen = true;
    }
    // The part above also runs without a broker, so the links are up when it returns. m_fresh is
    // not touched until then.
    if (!m_connected) return;
    const bool fresh = m_fresh;
    m_fresh = false;
    const std::string availability = raw.running ? "online" : "offline";
    if (fresh || availability != m_availability) {
        Publish(Full("availability"), availability, true);
        m_availability = availability;
    }
    // Before the first sight of a unit the maps and keys below are still empty, so everything is
    // sent later even though the fresh mark is used up here.
    if (!m_seen) return;
    if (fresh) {
        // The broker may have lost its retained topics, so all are sent again. With the maps empty
        // PublishAll removes nothing; leftovers of an earlier run are dealt with in OnEvents.
        m_routeTopics.clear();
        m_discovery.clear();
        m_stateKey.clear();
        m_discoveryKey.clear();
    }
    MxBridgeRaw shown = m_raw;
    // Old contents, present state: for a stopped unit the last known routes go out marked as not
    // running.
    shown.running = raw.running;
    const std::string name = Name(shown);
    // The topics are built only when what they are made of changed: at 160 ports the
    // discovery configs alone are half a megabyte of JSON.
    std::string discoveryKey = name + '\n' + std::to_string(shown.ports) + ' ' + std::to_string(shown.scenes);
    // The line breaks keep the names apart: "ab", "c" and "a", "bc" would otherwise give the same
    // key and a rename would go unnoticed.
    for (const auto* texts : {&shown.inputs, &shown.outputs, &shown.sceneNames})
        for (const std::string& t : *texts) discoveryKey += '\n' + t;
    // Begins with the discovery key, so a new label also renews the state. Uptime and temperature
    // are left out, or the key would change all the time.
    std::string stateKey = discoveryKey + '\n' + (shown.running ? "1" : "0") + ' ' + std::to_string(shown.beep) +
                           ' ' + std::to_string(shown.backlight) + ' ' + std::to_string(shown.sleep) + ' ' +
                           std::to_string(shown.baudrate) + '\n' + m_spliceText;
    for (const std::string& a : shown.network) stateKey += '\n' + a;
    for (int r : shown.routes) stateKey += ' ' + std::to_string(r);
    stateKey.append(shown.splice.begin(), shown.splice.end());

    // m_stateKey is not updated in this block, because the next test still needs the old value.
    if (stateKey != m_stateKey) {
        std::map<std::string, std::string> routes;
        MxBridgeRouteTopics(shown, &routes);
        PublishAll(routes, &m_routeTopics);
    }
    // The uptime and the temperature alone are told every kStatusEveryMs.
    if (stateKey != m_stateKey || now - m_stateAt >= std::chrono::milliseconds(kStatusEveryMs)) {
        Publish(Full("state"), MxBridgeStateJson(shown, name, m_spliceText, m_temperature), true);
        m_stateKey = stateKey;
        m_stateAt = now;
    }
    // Waits for a running unit, so that the names and counts announced are present ones.
    if (raw.running && discoveryKey != m_discoveryKey) {
        m_who.name = name;
        std::map<std::string, std::string> discovery;
        MxBridgeDiscovery(shown, m_who, &discovery);
        PublishAll(discovery, &m_discovery);
        m_discoveryKey = discoveryKey;
    }
}

void MxBridge::Refuse(const Command& c, const std::string& reason)
{
    // Not retained: an error concerns the one command and would mislead a client that connects
    // later.
    Publish(Full("error"), ErrorJson(c.topic, c.payload, reason), false);
    Done();
}

// Clears the mark set by Execute, so that Next may take another command from the queue.
void MxBridge::Done()
{
    m_busy = false;
}

// Carries out one or more routes as one command. In each pair the output counts from 0 and the
// input from 1, with 0 for off: {4, 3} puts input 3 on output 5. One locked output refuses the
// whole command.
void MxBridge::Route(const std::string& topic, const std::string& payload, std::vector<std::pair<int, int>> routes)
{
    const Command c{topic, payload};
    // A lock pushed just before this command counts: read what the endpoint sent.
    if (m_router.Fd() >= 0) m_router.OnReadable();
    // Locks of router clients bind the bridge as any router client; every other
    // address's lock ('L') and one of this address's other clients ('O': the bridge
    // takes none) alike.
    for (const auto& r : routes)
        if (m_router.Lock(r.first) != 'U')
            return Refuse(c, "output " + std::to_string(r.first + 1) + " is locked by a router client");
    bool off = false;
    for (const auto& r : routes) off |= r.second == 0;
    // Called when the link has its answer, after this function has returned, so the command is
    // captured by value.
    auto answer = [this, c](bool ok, const std::string& reason) {
        if (ok) Done();
        else Refuse(c, reason);
    };
    if (routes.size() == 1 && (off || m_settings.routerPort == 0)) {
        const auto& r = routes[0];
        // The text protocol counts from 1 and takes 0 as off: {4, 3} is sent as "3x5." and {4, 0}
        // as "0x5.".
        m_text.Command(std::to_string(r.second) + "x" + std::to_string(r.first + 1) + ".", kCommandMs, answer);
        return;
    }
    if (off || m_settings.routerPort == 0) {
        // No endpoint takes routes and "off" as one change: the live map is written in
        // one go, and the unit sends it at its next pass as one frame.
        if (m_block.WriteRoutes(routes)) Done();
        else Refuse(c, "the switcher is not running");
        return;
    }
    std::vector<std::pair<int, int>> lines;
    // The router endpoint counts inputs from 0 as well, so input 3 is sent as 2. A 0 for off
    // cannot get here: both branches above return.
    for (const auto& r : routes) lines.push_back({r.first, r.second - 1});
    m_router.Route(lines, answer);
}

void MxBridge::Execute(const Command& c)
{
    // Set before the checks, so each way out has to pass through Done or Refuse, or the queue
    // would stand still.
    m_busy = true;
    // Read anew, since the unit may have stopped or changed its size while the command waited.
    const MxBridgeRaw raw = m_block.Read();
    if (!raw.running) return Refuse(c, "the switcher is not running");
    const std::string rel = Relative(c.topic, m_who.prefix);
    std::string reason;
    if (rel == "salvo/set") {
        std::vector<std::pair<int, int>> routes;
        if (!MxBridgeSalvo(raw, c.payload, &routes, &reason)) return Refuse(c, reason);
        return Route(c.topic, c.payload, routes);
    }
    const size_t slash = rel.find('/'), last = rel.rfind('/');
    // The part between the first and the last slash: "output/5/set" gives "5" and
    // "scene/12/recall" gives "12".
    const std::string number = rel.substr(slash + 1, last - slash - 1);
    if (rel.rfind("scene/", 0) == 0) {
        const int k = MxBridgeNumber(number, raw.scenes);
        if (k == 0) return Refuse(c, "scene " + number + " is not one of 1.." + std::to_string(raw.scenes));
        m_text.Command("recall" + std::to_string(k) + ".", kRecallMs, [this, c](bool ok, const std::string& why) {
            if (ok) Done();
            else Refuse(c, why);
        });
        return;
    }
    const int output = MxBridgeNumber(number, raw.ports);
    if (output == 0) return Refuse(c, "output " + number + " is not one of 1.." + std::to_string(raw.ports));
    int input = 0;
    if (!MxBridgeInputOf(raw, c.payload, &input, &reason)) return Refuse(c, reason);
    Route(c.topic, c.payload, {{output - 1, input}});
}

// Starts waiting commands in the order they came, until one is left waiting for its answer. A
// command settled at once lets the loop go on to the next.
void MxBridge::Next()
{
    // The default value means that no wait is under way. It is kept between calls, because the
    // wait runs over many passes of the main loop.
    static Clock::time_point waitingSince;
    while (!m_busy && !m_commands.empty()) {
        // Wait for the links of a unit that is (re)starting, but not for ever.
        const bool ready = m_text.Up() && (m_settings.routerPort == 0 || m_router.Up());
        // A unit that is not running is not waited for; Execute refuses the command right away.
        if (!ready && m_block.Running()) {
            if (waitingSince == Clock::time_point()) waitingSince = Clock::now();
            // The command stays at the head of the queue and is looked at again in the next pass.
            if (Clock::now() - waitingSince < std::chrono::milliseconds(kWaitForUnitMs)) return;
        }
        waitingSince = Clock::time_point();
        const Command c = m_commands.front();
        m_commands.pop_front();
        if (!ready && m_block.Running()) {
            m_busy = true;
            Refuse(c, "the switcher cannot be reached");
            continue;
        }
        Execute(c);
    }
}

// Runs until one of the signals in stops arrives. The caller has to block them before any thread
// is started, or they act in the usual way instead of reaching signalFd. Returns 0 after a stop
// and 1 when the setup failed.
int MxBridge::Run(const sigset_t& stops)
{
    const int signalFd = signalfd(-1, &stops, SFD_CLOEXEC);
    // Non-blocking, so the read in OnEvents cannot hold up the loop.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd < 0 || m_wake < 0) return 1;
    if (!Identify(signalFd)) {
        close(signalFd);
        return 0;
    }
    Say("unit " + m_who.id + ", prefix " + m_who.prefix + ", broker " + m_settings.host + ":" +
        std::to_string(m_settings.port) + (m_settings.tls ? " (TLS)" : ""));
    if (!StartMqtt()) {
        close(signalFd);
        return 1;
    }
    // Shows a reader that the bridge runs before the broker has been reached.
    WriteLinkState(true);
    for (;;) {
        // Built anew in each pass, as the links change descriptors when they reconnect. poll
        // passes over a negative descriptor, so a link that is down needs no special case.
        pollfd p[4] = {{signalFd, POLLIN, 0}, {m_wake, POLLIN, 0}, {m_router.Fd(), POLLIN, 0}, {m_text.Fd(), POLLIN, 0}};
        // The router endpoint's pushes wake the loop for routes and labels; the
        // block is read for the rest less often while they come.
        const int r = poll(p, 4, m_router.Up() ? kPollLinkedMs : kPollMs);
        if (r > 0 && p[0].revents) break;
        if (r > 0 && p[2].revents) m_router.OnReadable();
        if (r > 0 && p[3].revents) m_text.OnReadable();
        // Before Tick, so that a new connection gets the full state in the same pass; Next comes
        // last because Tick is what brings up the links it needs.
        if (r > 0 && p[1].revents) OnEvents();
        TendMqtt();
        Tick();
        Next();
    }
    close(signalFd);
    // Gone on purpose: say so before leaving (the will covers a crash).
    if (m_connected) Publish(Full("availability"), "offline", true);
    // After a proper disconnect the broker discards the will, which is why "offline" is published
    // by hand above.
    mosquitto_disconnect(m_mosq);
    // The loop thread ends by itself after the disconnect (cancelling it could catch
    // it inside a callback).
    if (m_loopStarted) mosquitto_loop_stop(m_mosq, false);
    // Last, when no further event is handled that could write the file again.
    WriteLinkState(false);
    Say("stopped");
    return 0;
}
