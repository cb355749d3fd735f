#pragma once
// The WebSocket pages and the watch that keeps them up to date. The block gives no
// notice of changes, so the watch compares the state every kPagesMs while a page is
// open (every kIdleMs otherwise, to notice the unit going and coming) and sends each
// page the keys that changed. One lock orders a new page's whole state with the
// pushes, so no page misses or reorders a change.

#include "mxwebsessions.h"
#include "mxwebstate.h"

#include <QJsonObject>
#include <condition_variable>
#include <mutex>
#include <map>
#include <thread>
#include <vector>

struct mg_connection;

class MxWebHub {
public:
    static constexpr int kPagesMs = 20;
    static constexpr int kIdleMs = 1000;
    static constexpr size_t kMaxPages = 64;

    MxWebHub(MxWebState& state, MxWebSessions& sessions) : m_state(state), m_sessions(sessions) {}
    ~MxWebHub();

    void Start();
    void Stop();

    // What a page is told of its session.
    static QJsonObject SessionJson(bool installer, bool operatorLogin);

    // Adds the page opened with the session cookie token (empty: none); the watch
    // sends it the whole state at once, and the session again with the next message
    // whenever it changed (logout, expiry, a login with that cookie, the operator
    // login switched). While web/operatorlogin=1, pages without the login are closed.
    void AddPage(mg_connection* conn, const std::string& token);
    void RemovePage(mg_connection* conn);
    // A login sent with the cookie from: that cookie's pages now hold the new one.
    void Rebind(const std::string& from, const std::string& to);
    size_t Pages();
    // Look now (after a change made here, so that pages hear of it at once).
    void Kick();

private:
    void Run();
    // Compares and pushes; returns with m_lock held as on entry.
    void PollLocked();
    void SendLocked(mg_connection* conn, const QByteArray& text);
    // Sends the pages added since the last look their whole state.
    void JoinLocked();

    struct Page {
        std::string token;
        bool installer, operatorLogin;  // as the page was last told
    };
    struct Joining {
        mg_connection* conn;
        std::string token;
    };

    MxWebState& m_state;
    MxWebSessions& m_sessions;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<mg_connection*, Page> m_pages;
    std::vector<Joining> m_joining;  // added, whole state not yet sent
    QJsonObject m_published;
    bool m_stop = false;
    bool m_kicked = false;
    std::thread m_thread;
};
