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

QJsonObject MxWebHub::SessionJson(bool installer, bool operatorLogin)
{
    return QJsonObject{{"installer", installer}, {"operatorLogin", operatorLogin}};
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

    // Each page's session as it is now; a page whose session changed hears of it
    // with this message. Everything behind the login: pages without it are closed.
    const bool operatorLogin = m_state.Setup().Values().operatorLogin;
    std::vector<mg_connection*> same, told;
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        const bool installer = m_sessions.Alive(it->second.token);
        if (operatorLogin && !installer) {
            mg_websocket_write(it->first, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
            it = m_pages.erase(it);
            continue;
        }
        if (installer != it->second.installer || operatorLogin != it->second.operatorLogin) {
            it->second.installer = installer;
            it->second.operatorLogin = operatorLogin;
            told.push_back(it->first);
        } else {
            same.push_back(it->first);
        }
        ++it;
    }
    if (change.size() > 1 && !same.empty()) {
        const QByteArray text = QJsonDocument(change).toJson(QJsonDocument::Compact);
        for (mg_connection* c : same) SendLocked(c, text);
    }
    for (mg_connection* c : told) {
        auto it = m_pages.find(c);
        if (it == m_pages.end()) continue;  // a send above found it gone
        QJsonObject message = change;
        message["session"] = SessionJson(it->second.installer, it->second.operatorLogin);
        SendLocked(c, QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
}

void MxWebHub::AddPage(mg_connection* conn, const std::string& token)
{
    // The whole state is built and sent by the watch: a page's server thread keeps
    // its stack shallow, and a thread's stack pages stay resident once touched.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_joining.push_back({conn, token});
        m_kicked = true;
    }
    m_wake.notify_all();
}

void MxWebHub::JoinLocked()
{
    if (m_joining.empty()) return;
    // The pages already open heard of any change in PollLocked; now the new ones get
    // the whole state as published, so none misses or reorders a change.
    const bool operatorLogin = m_state.Setup().Values().operatorLogin;
    std::vector<Joining> joining;
    joining.swap(m_joining);
    for (const Joining& j : joining) {
        Page& page = m_pages[j.conn];
        page.token = j.token;
        page.installer = m_sessions.Alive(j.token);
        page.operatorLogin = operatorLogin;
        QJsonObject whole = m_published;
        whole["type"] = "state";
        whole["session"] = SessionJson(page.installer, page.operatorLogin);
        SendLocked(j.conn, QJsonDocument(whole).toJson(QJsonDocument::Compact));
    }
}

void MxWebHub::Rebind(const std::string& from, const std::string& to)
{
    if (from.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& p : m_pages)
            if (p.second.token == from) p.second.token = to;
        for (Joining& j : m_joining)
            if (j.token == from) j.token = to;
        m_kicked = true;
    }
    m_wake.notify_all();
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
