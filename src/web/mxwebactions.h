#pragma once
// The changes the page and the API make, each through the unit's interface that
// ends it as the touch screen would (docs/web-api.md has the table and the
// reasons). Checks come first: a request that is refused changed nothing. Changes
// are carried out one at a time.

#include "mxwebreply.h"
#include "mxwebstate.h"

#include <QJsonObject>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One change of several parts, checked whole; what is empty is left alone.
struct MxWebChange {
    std::vector<std::pair<int, int>> routes;          // 0-based output, 1-based input (0 = off)
    std::vector<std::pair<int, std::string>> inputs;  // 0-based input, Latin-1 caption
    std::vector<std::pair<int, std::string>> outputs;
    std::vector<std::pair<int, std::string>> scenes;  // 1-based scene
    std::optional<int> beep, backlight, sleep;
    std::array<std::optional<std::string>, 6> network;  // ip0 mask0 gate0 ip1 mask1 gate1
    std::optional<std::vector<uint8_t>> spliceList;
    std::optional<std::string> spliceText;
    struct Scene {
        int number = 0;
        std::optional<std::vector<int>> routes;  // 1-based inputs per output, 0 = off
        std::optional<std::vector<uint8_t>> splice;
        std::optional<std::string> text;
    };
    std::vector<Scene> storedScenes;
};

// Who the page's changes are recorded as ("<address>/<role>"), for the calling
// thread while one call runs; nothing outside a call (a restore finished from its
// journal is the process's own).
class MxWebPeerScope {
public:
    explicit MxWebPeerScope(std::string peer);
    ~MxWebPeerScope();
    MxWebPeerScope(const MxWebPeerScope&) = delete;
    MxWebPeerScope& operator=(const MxWebPeerScope&) = delete;
    static const std::string& Current();

private:
    std::string m_before;
};

// A local request as the current call's: "@web <peer> <request>", or the request
// alone outside a call.
std::string MxWebAsPeer(const std::string& request);

// The unit's answer to a local request as a reply: 200 for OK (*data gets what
// follows "OK "), refusedStatus with the unit's reason for ERR, 503 when the unit
// could not be asked (mayApply once the request may have reached it).
MxWebReply MxWebLocal(const std::string& request, int refusedStatus, int timeoutMs, std::string* data = nullptr);

class MxWebActions {
public:
    explicit MxWebActions(MxWebState& state) : m_state(state) {}

    MxWebReply Routes(const QJsonObject& body);
    MxWebReply Caption(const QJsonObject& body);
    MxWebReply Settings(const QJsonObject& body);
    MxWebReply Network(const QJsonObject& body);
    MxWebReply Splice(const QJsonObject& body);
    MxWebReply SceneSave(int scene);
    MxWebReply SceneRecall(int scene);
    MxWebReply Scene(int scene);

    // Applies a checked change (a restore): captions, settings and addresses, stored
    // scenes, the live splice, the live routing.
    MxWebReply Apply(const MxWebChange& change);

    // A restore: the backup text checked whole, recorded in a journal file, applied,
    // and the journal removed. A restore cut short (mxweb killed, the unit stopped)
    // is applied again from the journal, so it ends applied whole.
    MxWebReply Restore(const std::string& text);
    // Carries out a journal left by a restore that was cut short, once the unit
    // runs; false while one is still waiting for it.
    bool FinishRestore();
    // Looks for a journal in a thread of its own and runs FinishRestore while the
    // unit runs (StopRecovery ends it); and removes the temporary files of mxweb's
    // writes cut short.
    void StartRecovery();
    void StopRecovery();
    ~MxWebActions();

    // Port and scene counts of the running unit; false while it is not running.
    bool Counts(int* ports, int* scenes);

private:
    MxWebReply ApplyLocked(const MxWebChange& change);
    MxWebReply RestoreLocked(const std::string& text, bool fromJournal);
    MxWebReply FinishLocked();
    MxWebReply CheckLocks(const MxWebChange& change);
    MxWebReply ApplyRouteChange(const MxWebChange& change);
    MxWebReply ApplyRoutes(const std::vector<std::pair<int, int>>& routes);
    MxWebReply ApplyCaptions(const MxWebChange& change);
    MxWebReply ApplySettings(const MxWebChange& change);
    MxWebReply ApplySplice(const MxWebChange& change);
    MxWebReply ApplyStoredScenes(const MxWebChange& change);
    MxWebReply SceneCommand(const char* request, int scene, int timeoutMs);
    bool SceneNumber(int scene, std::string* error);
    // A restore left its journal (the unit stopped answering): the recovery looks
    // for it again every 250 ms until it is finished.
    void JournalLeft();

    MxWebState& m_state;
    std::mutex m_apply;  // one change at a time, in the order they came
    std::thread m_recovery;
    std::mutex m_stopLock;
    std::condition_variable m_stopWake;
    bool m_stop = false;
    bool m_journalLeft = true;  // a journal may wait to be finished (under m_stopLock)
};
