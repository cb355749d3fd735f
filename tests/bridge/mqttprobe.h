#pragma once
// The tests' side of the broker: a real mosquitto started in the test's namespace on
// loopback, and a libmosquitto client that subscribes to everything and keeps every
// message it gets, so that a test waits for the message it checks.

#include <QByteArray>
#include <QProcess>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

constexpr int kMxTestBrokerPort = 18830;

class MxTestBroker {
public:
    ~MxTestBroker();
    // Writes a configuration into folder and starts mosquitto on 127.0.0.1.
    bool Start(const std::string& folder);
    void Stop();
    QByteArray Output();

private:
    QProcess m_proc;
};

struct MqttMessage {
    std::string topic;
    QByteArray payload;
    bool retained = false;
};

class MqttProbe {
public:
    MqttProbe();
    ~MqttProbe();
    // Connects and subscribes to filter; waits until the subscription holds.
    bool Connect(const std::string& filter = "#", int timeoutMs = 10000);
    bool Publish(const std::string& topic, const QByteArray& payload, bool retain = false);

    // Where the next message will stand: Wait looks from a mark on.
    size_t Mark();
    // The first message from mark on for topic whose payload passes ok (any payload
    // when ok is empty); false when none came within timeoutMs.
    bool Wait(size_t mark, const std::string& topic, const std::function<bool(const QByteArray&)>& ok,
              int timeoutMs, MqttMessage* got = nullptr);
    bool WaitPayload(size_t mark, const std::string& topic, const QByteArray& payload, int timeoutMs);
    // Messages for topic from mark on, as they stand now.
    std::vector<MqttMessage> Since(size_t mark, const std::string& topic);

private:
    mosquitto* m_mosq = nullptr;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<MqttMessage> m_messages;
    bool m_subscribed = false;
};
