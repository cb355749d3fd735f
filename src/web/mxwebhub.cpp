#include "mxwebhub.h"

#include <QJsonDocument>
#include <civetweb.h>
#include <vector>

MxWebHub::~MxWebHub()
{
    Stop();
}

void MxWebHub::Start()
{
    m_thread = std::thread([this] { Run(); });
}

void MxWebHub::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void MxWebHub::Kick()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_kicked = true;
    }
    m_wake.notify_all();
}

size_t MxWebHub::Pages()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pages.size() + m_joining.size();
}

void MxWebHub::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        PollLocked();
        JoinLocked();
        const int ms = m_pages.empty() ? kIdleMs : kPagesMs;
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_kicked; });
        m_kicked = false;
    }
}

void MxWebHub::SendLocked(mg_connection* conn, const QByteArray& text)
{
    if (mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.constData(), size_t(text.size())) <= 0)
        m_pages.erase(conn);  // gone; its close handler follows
}

void MxWebHub::PollLocked()
{
    const QJsonObject now = m_state.Read();
    QJsonObject change{{"type", "state"}};
    const bool wasRunning = m_published.value("running").toBool();
    const bool running = now.value("running").toBool();
    if (running && !wasRunning) {
        change = now;  // back: the whole state
        change["type"] = "state";
    } else if (!running && wasRunning) {
        change["running"] = false;
    } else {
        for (auto it = now.begin(); it != now.end(); ++it)
            if (m_published.value(it.key()) != it.value()) change[it.key()] = it.value();
    }
    m_published = now;
    if (m_state.Setup().Values().operatorLogin) {
        // Everything went behind the login: pages without it hear nothing more.
        for (auto it = m_pages.begin(); it != m_pages.end();) {
            if (it->second) {
                ++it;
                continue;
            }
            mg_websocket_write(it->first, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
            it = m_pages.erase(it);
        }
    }
    if (change.size() == 1) return;
    std::vector<mg_connection*> pages;
    for (const auto& p : m_pages) pages.push_back(p.first);
    const QByteArray text = QJsonDocument(change).toJson(QJsonDocument::Compact);
    for (mg_connection* c : pages) SendLocked(c, text);
}

void MxWebHub::AddPage(mg_connection* conn, const QJsonObject& session, bool installer)
{
    // The whole state is built and sent by the watch: a page's server thread keeps
    // its stack shallow, and a thread's stack pages stay resident once touched.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_joining.push_back({conn, session, installer});
        m_kicked = true;
    }
    m_wake.notify_all();
}

void MxWebHub::JoinLocked()
{
    if (m_joining.empty()) return;
    // The pages already open heard of any change in PollLocked; now the new ones get
    // the whole state as published, so none misses or reorders a change.
    std::vector<Joining> joining;
    joining.swap(m_joining);
    for (const Joining& j : joining) {
        QJsonObject whole = m_published;
        whole["type"] = "state";
        whole["session"] = j.session;
        m_pages[j.conn] = j.installer;
        SendLocked(j.conn, QJsonDocument(whole).toJson(QJsonDocument::Compact));
    }
}

void MxWebHub::RemovePage(mg_connection* conn)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pages.erase(conn);
    for (auto it = m_joining.begin(); it != m_joining.end(); ++it)
        if (it->conn == conn) {
            m_joining.erase(it);
            break;
        }
}
