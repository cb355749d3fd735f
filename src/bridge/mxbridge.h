#pragma once
// mxbridge: the unit on an MQTT broker. One loop thread follows the unit (the block
// every kPollMs, or kPollLinkedMs while the router link is up, and at once on a
// router push), publishes what changed as retained topics, and carries out the
// commands it is sent one at a time, in order; libmosquitto's own thread keeps the
// broker connection (reconnecting with a growing pause) and hands messages over
// through a queue.

#include "mxbridgetopics.h"
#include "mxbridgeunit.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>

struct mosquitto;

struct MxBridgeSettings {
    std::string host;   // mqtt/broker host; empty: the bridge is off
    int port = 1883;    // mqtt/broker port (8883 with TLS unless given)
    std::string prefix; // mqtt/prefix; empty: mxswitch/<unit id>
    std::string user, password;
    bool tls = false;   // mqtt/tls=1
    std::string cafile; // mqtt/cafile; empty with TLS: the system's certificates
    int routerPort = 9990;
    std::string friendlyName;
    std::string routerId;  // system/routerid
};

// The settings from the board's setup.ini; false with the reason on a bad broker.
bool MxBridgeReadSettings(MxBridgeSettings* s, std::string* reason);

class MxBridge {
public:
    static constexpr int kPollMs = 20;         // the block, while the router link is down
    static constexpr int kPollLinkedMs = 100;  // the block, while router pushes come
    static constexpr int kStatusEveryMs = 30000;  // uptime and temperature alone

    explicit MxBridge(const MxBridgeSettings& s) : m_settings(s) {}
    ~MxBridge();
    // Runs until one of the signals in stops arrives; the exit code.
    int Run(const sigset_t& stops);

private:
    struct Event {
        enum Kind { Connected, Disconnected, Message } kind;
        std::string topic, payload;
        bool retained = false;
    };
    struct Command {
        std::string topic, payload;
    };

    bool Identify(int signalFd);
    bool StartMqtt();
    void TendMqtt();
    void Post(Event e);
    // <root>/var/run/mxbridge.state: pid, connected, connects (removed when false).
    void WriteLinkState(bool present);
    void OnEvents();
    void Tick();
    void Publish(const std::string& topic, const std::string& payload, bool retain);
    void PublishAll(const std::map<std::string, std::string>& want, std::map<std::string, std::string>* have);
    void Next();
    void Execute(const Command& c);
    void Route(const std::string& topic, const std::string& payload, std::vector<std::pair<int, int>> routes);
    void Refuse(const Command& c, const std::string& reason);
    void Done();
    std::string Name(const MxBridgeRaw& raw);
    int Temperature();
    std::string Full(const std::string& relative) const { return m_who.prefix + "/" + relative; }

    MxBridgeSettings m_settings;
    MxBridgeIdentity m_who;
    MxBridgeBlock m_block;
    MxBridgeRouter m_router;
    MxBridgeText m_text;
    mosquitto* m_mosq = nullptr;
    int m_wake = -1;
    bool m_loopStarted = false;
    int m_connectPauseS = 0;
    std::chrono::steady_clock::time_point m_nextConnect;  // eventfd: the broker thread has posted events

    std::mutex m_lock;
    std::deque<Event> m_events;

    bool m_connected = false;
    long m_connects = 0;  // connections made to the broker
    bool m_fresh = false;  // connected anew: publish everything
    MxBridgeRaw m_raw;     // the unit as last read while it ran
    bool m_seen = false;
    std::map<std::string, std::string> m_routeTopics, m_discovery;
    // What the published topics were made of (the state's without uptime and
    // temperature): nothing is built again while it stands.
    std::string m_stateKey, m_discoveryKey;
    std::chrono::steady_clock::time_point m_stateAt;
    std::string m_availability;
    std::deque<Command> m_commands;
    bool m_busy = false;
    std::string m_spliceText;
    int m_temperature = -1000;
    std::chrono::steady_clock::time_point m_filesAt;
    bool m_filesRunning = false;
    struct timespec m_setupTime = {};
};
