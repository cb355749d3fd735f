#pragma once
// The WebSocket pages and the watch that keeps them up to date. The block gives no
// notice of changes, so the watch compares the state every kPagesMs while a page is
// open (every kIdleMs otherwise, to notice the unit going and coming) and sends each
// page the keys that changed. One lock orders a new page's whole state with the
// pushes, so no page misses or reorders a change.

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

    explicit MxWebHub(MxWebState& state) : m_state(state) {}
    ~MxWebHub();

    void Start();
    void Stop();

    // Adds the page; the watch sends it the whole state (with the page's session)
    // at once. While
    // web/operatorlogin=1, pages opened without the login are closed.
    void AddPage(mg_connection* conn, const QJsonObject& session, bool installer);
    void RemovePage(mg_connection* conn);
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

    struct Joining {
        mg_connection* conn;
        QJsonObject session;
        bool installer;
    };

    MxWebState& m_state;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<mg_connection*, bool> m_pages;  // page, logged in as installer
    std::vector<Joining> m_joining;          // added, whole state not yet sent
    QJsonObject m_published;
    bool m_stop = false;
    bool m_kicked = false;
    std::thread m_thread;
};
