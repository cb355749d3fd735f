#pragma once
// The WebSocket pages and the watch that keeps them up to date. Changes of the
// routes and captions come as answers of the unit's watch request (MxUnitFollower):
// each one wakes the watch, which compares the state and sends each page the keys
// that changed. The block gives no notice of the rest (name, settings, splice,
// status, writes by other processes), so while a page is open the watch also looks
// every kPagesMs (kQuietMs once nothing changed for kQuietAfterMs), and every
// kUnpushedMs while the unit's watch is down (the unit restarting); with no page
// every kIdleMs, to notice the unit going and coming. A
// look compares the block's raw bytes, the splice text's file stamp and the setup;
// the state is read and compared only when one of them changed; every kIdleMs the
// status alone (uptime, temperature, SW-P-08) is read and compared, and only what
// changed is made into JSON. One lock orders a new page's whole state
// with the changes, so no page misses or reorders one. The watch writes to no page:
// it hands each message, its lock released, to the sink, which queues it for the
// page on the server's event loop; a page that stops reading costs the watch nothing.

#include "mxwebsessions.h"
#include "mxwebstate.h"
#include "mxwebunit.h"

#include <QJsonObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class MxWebHub {
public:
    static constexpr int kPagesMs = 100;
    // Once nothing changed for kQuietAfterMs, pages are looked for every kQuietMs.
    static constexpr int kQuietMs = 250;
    static constexpr int kQuietAfterMs = 2000;
    static constexpr int kUnpushedMs = 20;
    static constexpr int kIdleMs = 1000;
    static constexpr size_t kMaxPages = 256;

    // Takes a page's message (close: its closing frame instead); called on the
    // watch's thread, in order, with no lock held.
    using Sink = std::function<void(uint64_t page, std::shared_ptr<const std::string> text, bool close)>;

    MxWebHub(MxWebState& state, MxWebSessions& sessions, Sink sink);
    ~MxWebHub();

    void Start();
    void Stop();

    // What a page is told of its session.
    static QJsonObject SessionJson(bool installer, bool operatorLogin);

    // Adds the page opened with the session cookie token (empty: none); the watch
    // sends it the whole state at once, and the session again with the next message
    // whenever it changed (logout, expiry, a login with that cookie, the operator
    // login switched). While web/operatorlogin=1, pages without the login are closed.
    void AddPage(uint64_t page, const std::string& token);
    void RemovePage(uint64_t page);
    // A login sent with the cookie from: that cookie's pages now hold the new one.
    void Rebind(const std::string& from, const std::string& to);
    size_t Pages();
    // Look now (after a change made here, so that pages hear of it at once).
    void Kick();

private:
    // A message for one page (close: the closing frame instead).
    struct Out {
        uint64_t page;
        std::shared_ptr<const std::string> text;
        bool close;
    };

    void Run();
    // Whether the block, the splice text or the setup changed since the last call.
    bool StampChanged();
    // Compares and queues each page's message: the whole state read (whole), else
    // the status alone where that is all that can have changed.
    void PollLocked(std::vector<Out>* outs, bool whole);
    // The whole state compared with the published one: *change the keys that differ.
    void ChangeLocked(QJsonObject* change);
    // The status compared with the published one: *change it when it differs, empty
    // when it stands; false when the unit went or came (the whole state is read).
    bool StatusLocked(QJsonObject* change);
    // Queues change for each page with its session when that changed; pages behind
    // the operator login without it are closed.
    void TellLocked(const QJsonObject& change, std::vector<Out>* outs);
    void Republished();
    // Queues the whole state for the pages added since the last look.
    void JoinLocked(std::vector<Out>* outs);
    // Hands the messages to the sink in order, m_lock released.
    void Deliver(std::unique_lock<std::mutex>& lock, const std::vector<Out>& outs);

    struct Page {
        std::string token;
        bool installer, operatorLogin;  // as the page was last told
        bool closing = false;           // its closing frame is queued
    };
    struct Joining {
        uint64_t page;
        std::string token;
    };

    MxWebState& m_state;
    MxWebSessions& m_sessions;
    std::mutex m_lock;
    std::condition_variable m_wake;
    Sink m_sink;
    std::map<uint64_t, Page> m_pages;
    std::vector<Joining> m_joining;  // added, whole state not yet sent
    QJsonObject m_published;
    MxWebStatus m_status;  // what m_published's status was made of
    std::vector<uint64_t> m_same, m_told;  // TellLocked's, kept to spare allocations
    // The whole state as text for pages joining, by installer and operator login
    // flags, kept while the state stands: pages opened together share one copy
    // instead of each holding its own (some 10 KB at 160 ports) until written.
    std::shared_ptr<const std::string> m_whole[2][2];
    // As StampChanged last found them; each pair swapped, so no allocation when
    // nothing changed.
    std::vector<uint8_t> m_stamp, m_stampNow;
    std::string m_splicePath;
    struct FileStamp {
        long long ino = 0, size = -1, mtimeNs = 0, ctimeNs = 0;
        bool operator!=(const FileStamp& o) const
        {
            return ino != o.ino || size != o.size || mtimeNs != o.mtimeNs || ctimeNs != o.ctimeNs;
        }
    } m_splice;
    std::string m_name;
    bool m_operatorLogin = false;
    bool m_stop = false;
    bool m_kicked = false;
    std::thread m_thread;
    MxUnitFollower m_follower;
};
