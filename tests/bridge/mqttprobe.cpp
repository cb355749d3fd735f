/*
 * Runs a throwaway broker process and records what it delivers to a client. Connect starts
 * libmosquitto's network thread, whose callbacks append to a message list and set the subscribed
 * flag under one mutex, then wake waiters. Tests take an index into that list with Mark, cause a
 * change, then search from that index, so messages arriving before the search starts still count.
 */
#include "mqttprobe.h"

#include <QFile>
#include <QThread>
#include <chrono>
#include <csignal>
#include <mosquitto.h>

MxTestBroker::~MxTestBroker()
{
    Stop();
}

void MxTestBroker::Stop()
{
    // kill with pid 0 would signal the test's own process group, so nothing is sent without a
    // running child.
    const qint64 pid = m_proc.processId();
    if (m_proc.state() == QProcess::NotRunning || pid <= 0) return;
    ::kill(pid_t(pid), SIGTERM);
    // SIGTERM gets three seconds before SIGKILL; the last wait lets QProcess notice the exit, so
    // Start can use it again.
    if (!m_proc.waitForFinished(3000)) ::kill(pid_t(pid), SIGKILL);
    m_proc.waitForFinished(1000);
}

bool MxTestBroker::Start(const std::string& folder)
{
    const QString conf = QString::fromStdString(folder) + "/mosquitto.conf";
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // As root (the test's namespace maps the user to root) mosquitto would switch to
    // its own user, which the namespace may not have: it stays who it is.
    f.write("listener " + QByteArray::number(kMxTestBrokerPort) +
            " 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\nlog_dest stdout\n");
    // Closing flushes the buffered text before mosquitto reads the file.
    f.close();
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(MX_TEST_MOSQUITTO, {"-c", conf});
    return m_proc.waitForStarted(5000);
}

QByteArray MxTestBroker::Output()
{
    return m_proc.readAll();
}

MqttProbe::MqttProbe()
{
    mosquitto_lib_init();
}

MqttProbe::~MqttProbe()
{
    if (m_mosq) {
        mosquitto_disconnect(m_mosq);
        // The network thread must end before the handle and the members its callbacks use go away.
        mosquitto_loop_stop(m_mosq, true);
        mosquitto_destroy(m_mosq);
    }
    mosquitto_lib_cleanup();
}

bool MqttProbe::Connect(const std::string& filter, int timeoutMs)
{
    // A null id makes the library generate one, which requires a clean session; several probes can
    // then be connected at once.
    m_mosq = mosquitto_new(nullptr, true, this);
    if (!m_mosq) return false;
    mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* p = static_cast<MqttProbe*>(self);
        std::lock_guard<std::mutex> lock(p->m_lock);
        // The payload is copied because the library frees the message after the callback. A
        // cleared retained topic arrives as an empty payload.
        p->m_messages.push_back({m->topic, QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
        p->m_arrived.notify_all();
    });
    mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
        auto* p = static_cast<MqttProbe*>(self);
        std::lock_guard<std::mutex> lock(p->m_lock);
        p->m_subscribed = true;
        p->m_arrived.notify_all();
    });
    // The broker may be moments from listening: try until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mosquitto_connect(m_mosq, "127.0.0.1", kMxTestBrokerPort, 30) != MOSQ_ERR_SUCCESS) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QThread::msleep(20);
    }
    if (mosquitto_subscribe(m_mosq, nullptr, filter.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock<std::mutex> lock(m_lock);
    // The retries and this wait share one deadline. The flag catches an acknowledgement that came
    // before the wait.
    return m_arrived.wait_until(lock, deadline, [this] { return m_subscribed; });
}

bool MqttProbe::Publish(const std::string& topic, const QByteArray& payload, bool retain)
{
    // Success means the library accepted the message, not that the broker has it.
    return mosquitto_publish(m_mosq, nullptr, topic.c_str(), payload.size(), payload.constData(), 1, retain) ==
           MOSQ_ERR_SUCCESS;
}

size_t MqttProbe::Mark()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Messages are only appended, so an index stays valid.
    return m_messages.size();
}

bool MqttProbe::Wait(size_t mark, const std::string& topic, const std::function<bool(const QByteArray&)>& ok,
                     int timeoutMs, MqttMessage* got)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Kept outside the predicate so each wake checks only new messages: from mark 5 with 7 stored
    // and no match, the next wake starts at 7. ok runs with m_lock held and must not call this
    // probe.
    size_t i = mark;
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (; i < m_messages.size(); ++i)
            if (m_messages[i].topic == topic && (!ok || ok(m_messages[i].payload))) {
                if (got) *got = m_messages[i];
                return true;
            }
        return false;
    });
}

bool MqttProbe::WaitPayload(size_t mark, const std::string& topic, const QByteArray& payload, int timeoutMs)
{
    return Wait(mark, topic, [&](const QByteArray& p) { return p == payload; }, timeoutMs);
}

std::vector<MqttMessage> MqttProbe::Since(size_t mark, const std::string& topic)
{
    // Does not wait: an empty result covers only what has arrived so far.
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<MqttMessage> out;
    for (size_t i = mark; i < m_messages.size(); ++i)
        if (m_messages[i].topic == topic) out.push_back(m_messages[i]);
    return out;
}
