#pragma once
// The WebSocket pages and the watch that keeps them up to date. Routes, captions
// and the name come as the router endpoint's pushes: each one wakes the watch, which
// compares the state and sends each page the keys that changed. The block gives no
// notice of the rest (settings, splice, status), so while a page is open the watch
// also compares every kPagesMs, and every kUnpushedMs while the router link is down
// (the endpoint off or the unit restarting); with no page every kIdleMs, to notice
// the unit going and coming. One lock orders a new page's whole state with the
// changes, so no page misses or reorders one; the watch never holds it while it
// writes to a page, so a slow page delays no other page's opening or closing.

#include "mxwebsessions.h"
#include "mxwebstate.h"
#include "mxwebunit.h"

#include <QJsonObject>
#include <condition_variable>
#include <mutex>
#include <map>
#include <thread>
#include <vector>

struct mg_connection;

class MxWebHub {
public:
    static constexpr int kPagesMs = 100;
    static constexpr int kUnpushedMs = 20;
    static constexpr int kIdleMs = 1000;
    static constexpr size_t kMaxPages = 64;

    MxWebHub(MxWebState& state, MxWebSessions& sessions);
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
    // A message for one page (close: the closing frame instead).
    struct Out {
        mg_connection* conn;
        QByteArray text;
        bool close;
    };

    void Run();
    // Compares and queues each page's message.
    void PollLocked(std::vector<Out>* outs);
    // Queues the whole state for the pages added since the last look.
    void JoinLocked(std::vector<Out>* outs);
    // Writes the messages in order with m_lock released around each write; a page
    // removed meanwhile is passed over.
    void Deliver(std::unique_lock<std::mutex>& lock, const std::vector<Out>& outs);

    struct Page {
        std::string token;
        bool installer, operatorLogin;  // as the page was last told
        bool closing = false;           // its closing frame is queued
    };
    struct Joining {
        mg_connection* conn;
        std::string token;
    };

    MxWebState& m_state;
    MxWebSessions& m_sessions;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_written;  // m_writing went back to none
    mg_connection* m_writing = nullptr;  // the page being written to, m_lock released
    std::map<mg_connection*, Page> m_pages;
    std::vector<Joining> m_joining;  // added, whole state not yet sent
    QJsonObject m_published;
    bool m_stop = false;
    bool m_kicked = false;
    std::thread m_thread;
    MxRouterFollower m_router;
};
