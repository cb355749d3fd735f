#include "mxwebactions.h"

#include "mxwebbackup.h"
#include "mxwebfiles.h"
#include "mxwebjson.h"
#include "mxwebunit.h"
#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"

#include <QJsonArray>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kAnswerMs = 5000;   // a change's answer from the unit
constexpr int kRecallMs = 10000;  // a recall answers after its one-second pause
constexpr size_t kMaxSpliceText = 60000;

// The position in this list is the index into MxWebChange::network, and ApplySettings lists the
// block's fields in the same order. The two lists must be changed together, or an address lands in
// the wrong field.
const char* const kNetworkKeys[6] = {"ip0", "mask0", "gate0", "ip1", "mask1", "gate1"};

// format must hold exactly one %d, which takes n. The result goes through MxBoardPath like the
// other file paths here.
std::string Path(const char* format, int n)
{
    char p[128];
    std::snprintf(p, sizeof p, format, n);
    return MxBoardPath(p);
}

// A 503 says whether the change may still land: "mayApply" is true once anything
// of it was sent or written, false when nothing was.
MxWebReply NoAnswer(bool mayApply)
{
    MxWebReply r = MxWebReply::Json(
        503, QJsonObject{{"error", mayApply ? "the switcher did not answer in time: the change was sent and may still "
                                              "be applied, in part or whole"
                                            : "the switcher did not answer: nothing was changed"},
                         {"mayApply", mayApply}});
    return r;
}

const char kRestoreJournal[] = "/home/app/data/mxweb-restore";

MxWebReply Bad(const std::string& reason)
{
    return MxWebReply::Error(400, reason);
}

// Captions are kept in Latin-1, one byte per character, but go over the router link as UTF-8: the
// single byte E9 becomes the two bytes C3 A9.
std::string Utf8(const std::string& latin1)
{
    return MxWebLatin1(latin1).toStdString();
}

thread_local std::string t_peer;

} // namespace

MxWebPeerScope::MxWebPeerScope(std::string peer) : m_before(std::move(t_peer))
{
    t_peer = std::move(peer);
}

MxWebPeerScope::~MxWebPeerScope()
{
    t_peer = std::move(m_before);
}

const std::string& MxWebPeerScope::Current()
{
    return t_peer;
}

std::string MxWebAsPeer(const std::string& request)
{
    return t_peer.empty() ? request : "@web " + t_peer + " " + request;
}

MxWebReply MxWebLocal(const std::string& request, int refusedStatus, int timeoutMs, std::string* data)
{
    std::string reply;
    if (MxLocalRequest(MxWebAsPeer(request), &reply, timeoutMs)) {
        if (data) *data = reply.size() > 3 ? reply.substr(3) : std::string();
        return MxWebReply::Ok();
    }
    // The client's own reasons: the unit was not reached, or did not answer in time.
    if (reply == "ERR timeout" || reply == "ERR no unit: closed before the reply") return NoAnswer(true);
    if (reply.compare(0, 12, "ERR no unit:") == 0) return NoAnswer(false);
    return MxWebReply::Error(refusedStatus, reply.size() > 4 ? reply.substr(4) : "the switcher refused it");
}

// Both counts are read in one visit to the block. Callers take false to mean that the unit is not
// running.
bool MxWebActions::Counts(int* ports, int* scenes)
{
    return m_state.Block().With([&](MxConfig* c) {
        *ports = MxWebPorts(c);
        *scenes = MxWebScenes(c);
    });
}

// ---------------------------------------------------------------- requests

MxWebReply MxWebActions::Routes(const QJsonObject& body)
{
    std::string error;
    int ports = 0, scenes = 0;
    if (!MxJsonOnlyKeys(body, {"routes"}, &error)) return Bad(error);
    if (!Counts(&ports, &scenes)) return MxWebNotRunning();
    const QJsonValue list = body.value("routes");
    if (!list.isArray() || list.toArray().isEmpty())
        return Bad("routes must be a list of {\"output\":n,\"input\":n}");
    MxWebChange change;
    // Marks the outputs already named, indexed from 0. A repeated output is refused, as its result
    // would depend on the order of the list.
    std::vector<bool> named(size_t(ports), false);
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject()) return Bad("routes must be a list of {\"output\":n,\"input\":n}");
        const QJsonObject r = v.toObject();
        int output = 0, input = 0;
        if (!MxJsonOnlyKeys(r, {"output", "input"}, &error) ||
            !MxJsonInt(r.value("output"), "output", 1, ports, &output, &error) ||
            !MxJsonInt(r.value("input"), "input", 0, ports, &input, &error))
            return Bad(error);
        if (named[size_t(output - 1)]) return Bad("output " + std::to_string(output) + " is named twice");
        named[size_t(output - 1)] = true;
        // The output is moved to counting from 0, the input is not, because 0 must keep meaning
        // off. Output 3 with input 5 is stored as {2, 5}, and output 3 switched off as {2, 0}.
        change.routes.push_back({output - 1, input});
    }
    return Apply(change);
}

MxWebReply MxWebActions::Caption(const QJsonObject& body)
{
    std::string error;
    int ports = 0, scenes = 0;
    if (!MxJsonOnlyKeys(body, {"kind", "number", "text"}, &error)) return Bad(error);
    if (!Counts(&ports, &scenes)) return MxWebNotRunning();
    const QString kind = body.value("kind").toString();
    if (kind != "input" && kind != "output" && kind != "scene")
        return Bad("kind must be \"input\", \"output\" or \"scene\"");
    int number = 0;
    // The kind also serves as the name in the error text, and it decides the upper limit: scenes
    // for a scene caption, ports for the other two.
    if (!MxJsonInt(body.value("number"), kind.toStdString(), 1, kind == "scene" ? scenes : ports, &number, &error))
        return Bad(error);
    if (!body.value("text").isString()) return Bad("text must be a string");
    std::string latin1;
    if (!MxCaptionCheck(body.value("text").toString(), &latin1, &error)) return Bad(error);
    MxWebChange change;
    // Input and output numbers are stored from 0, as the label blocks need them; scene numbers
    // stay from 1 and are lowered in ApplyCaptions.
    if (kind == "input") change.inputs.push_back({number - 1, latin1});
    if (kind == "output") change.outputs.push_back({number - 1, latin1});
    if (kind == "scene") change.scenes.push_back({number, latin1});
    return Apply(change);
}

MxWebReply MxWebActions::Settings(const QJsonObject& body)
{
    std::string error;
    if (!MxJsonOnlyKeys(body, {"beep", "backlight", "sleep"}, &error)) return Bad(error);
    if (body.isEmpty()) return Bad("name at least one of beep, backlight, sleep");
    MxWebChange change;
    // Pairs each key with its highest value and the field it fills. A key that is not in the body
    // leaves its optional empty, which ApplySettings reads as "leave as it is".
    struct {
        const char* key;
        int max;
        std::optional<int>* field;
    } const keys[] = {{"beep", 1, &change.beep}, {"backlight", 4, &change.backlight}, {"sleep", 4, &change.sleep}};
    for (const auto& k : keys) {
        if (!body.contains(k.key)) continue;
        int v = 0;
        if (!MxJsonInt(body.value(k.key), k.key, 0, k.max, &v, &error)) return Bad(error);
        *k.field = v;
    }
    return Apply(change);
}

MxWebReply MxWebActions::Network(const QJsonObject& body)
{
    std::string error;
    if (!MxJsonOnlyKeys(body, {"ip0", "mask0", "gate0", "ip1", "mask1", "gate1"}, &error)) return Bad(error);
    if (body.isEmpty()) return Bad("name at least one address");
    MxWebChange change;
    for (int i = 0; i < 6; ++i) {
        if (!body.contains(kNetworkKeys[i])) continue;
        const QJsonValue v = body.value(kNetworkKeys[i]);
        // MxAddressCheck is not called for a value that is no string, so error is still empty
        // then, and that selects the message below.
        if (!v.isString() || !MxAddressCheck(v.toString(), kNetworkKeys[i], &error))
            return Bad(error.empty() ? std::string(kNetworkKeys[i]) + " must be a string" : error);
        change.network[size_t(i)] = v.toString().toStdString();
    }
    return Apply(change);
}

MxWebReply MxWebActions::Splice(const QJsonObject& body)
{
    std::string error;
    int ports = 0, scenes = 0;
    if (!MxJsonOnlyKeys(body, {"list", "text"}, &error)) return Bad(error);
    if (body.isEmpty()) return Bad("name the list, the text or both");
    if (!Counts(&ports, &scenes)) return MxWebNotRunning();
    MxWebChange change;
    if (body.contains("list")) {
        std::vector<uint8_t> bytes;
        // The list has four bytes per output, so 16 ports need 64 bytes or 128 digits. The exact
        // length is required because ApplySplice copies as many bytes as it is given.
        const QJsonValue v = body.value("list");
        if (!v.isString() || !MxWebFromHex(v.toString().toStdString(), &bytes) || bytes.size() != size_t(ports) * 4)
            return Bad("list must be 8 hexadecimal digits per output (" + std::to_string(ports * 8) + " digits)");
        change.spliceList = bytes;
    }
    if (body.contains("text")) {
        const QJsonValue v = body.value("text");
        if (!v.isString()) return Bad("text must be a string");
        // The limit counts UTF-8 bytes, not characters, so an accented letter uses up two.
        const QByteArray utf8 = v.toString().toUtf8();
        if (size_t(utf8.size()) > kMaxSpliceText)
            return Bad("the splice text holds at most " + std::to_string(kMaxSpliceText) + " bytes");
        change.spliceText = utf8.toStdString();
    }
    return Apply(change);
}

// Fails in two ways that callers tell apart by the error text: empty when the unit is not running,
// filled when the number is out of range. error must therefore be empty on entry.
bool MxWebActions::SceneNumber(int scene, std::string* error)
{
    int ports = 0, scenes = 0;
    if (!Counts(&ports, &scenes)) return false;
    if (scene >= 1 && scene <= scenes) return true;
    *error = "scene " + std::to_string(scene) + " is not one of 1.." + std::to_string(scenes);
    return false;
}

MxWebReply MxWebActions::SceneCommand(const char* request, int scene, int timeoutMs)
{
    std::string error;
    if (!SceneNumber(scene, &error)) return error.empty() ? MxWebNotRunning() : Bad(error);
    std::lock_guard<std::mutex> lock(m_apply);
    // A refused save: the scene could not be written and stays what it was.
    MxWebReply r = MxWebLocal(std::string(request) + " " + std::to_string(scene), 500, timeoutMs);
    if (r.status == 500) return MxWebReply::Error(500, "the switcher could not store scene " + std::to_string(scene));
    return r;
}

MxWebReply MxWebActions::SceneSave(int scene)
{
    return SceneCommand("scene-save", scene, kAnswerMs);
}

MxWebReply MxWebActions::SceneRecall(int scene)
{
    return SceneCommand("scene-recall", scene, kRecallMs);
}

MxWebReply MxWebActions::Scene(int scene)
{
    std::string error;
    if (!SceneNumber(scene, &error)) return error.empty() ? MxWebNotRunning() : Bad(error);
    std::vector<int> routes;
    QString caption;
    int ports = 0;
    // Caption and port count are copied out while the block is held; the slower file reads below
    // happen after it is released.
    const bool running = m_state.Block().With([&](MxConfig* c) {
        char text[32];
        MxFieldCopy(text, c->acCaptionScene[scene - 1]);
        caption = QString::fromLatin1(text);
        ports = MxWebPorts(c);
    });
    if (!running || !m_state.Block().Map(scene, &routes)) return MxWebNotRunning();
    // What a recall would load: the scene's splice list file (zeros when missing)
    // and its splice text (empty when missing).
    std::string list, text;
    MxWebReadFile(Path("/home/app/data/splice%d.ini", scene), &list, 1 << 16);
    // Pads a short or missing list with zeros and cuts a long one, so the reply holds eight digits
    // per port, the form that Splice accepts.
    list.resize(size_t(ports) * 4, '\0');
    MxWebReadFile(Path("/home/www/splice/splice%d.txt", scene), &text, 1 << 16);
    QJsonArray r;
    for (int v : routes) r.append(v);
    QJsonObject splice{{"list", QString::fromStdString(MxWebHex(reinterpret_cast<const uint8_t*>(list.data()),
                                                                list.size()))},
                       {"text", QString::fromUtf8(text.data(), int(text.size()))}};
    return MxWebReply::Json(200, QJsonObject{{"scene", scene}, {"caption", caption}, {"routes", r}, {"splice", splice}});
}

// ---------------------------------------------------------------- restore

MxWebActions::~MxWebActions()
{
    StopRecovery();
}

MxWebReply MxWebActions::Restore(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_apply);
    if (!m_state.Block().Running()) return MxWebNotRunning();
    // One cut short before comes first, so that this one lands on top of it.
    const MxWebReply before = FinishLocked();
    if (before.status == 503) return before;
    return RestoreLocked(text, false);
}

MxWebReply MxWebActions::RestoreLocked(const std::string& text, bool fromJournal)
{
    const std::string journal = MxBoardPath(kRestoreJournal);
    int ports = 0, scenes = 0;
    if (!Counts(&ports, &scenes)) return MxWebNotRunning();
    MxWebChange change;
    std::string error;
    if (!MxWebParseBackup(text, ports, scenes, &change, &error)) {
        if (fromJournal) MxWebRemoveFile(journal);  // for another unit: nothing to finish
        return MxWebReply::Error(400, error);
    }
    if (!fromJournal) {
        MxWebReply locks = CheckLocks(change);
        if (locks.status != 200) return locks;
        // From here on the restore lands whole: what a kill cuts short, the next start
        // carries out from the journal.
        if (!MxWebReplaceFile(journal, text)) return MxWebReply::Error(500, "the restore could not be recorded: nothing was changed");
    }
    MxWebReply r = ApplyLocked(change);
    if (r.status == 503) {
        JournalLeft();
        return MxWebReply::Json(503, QJsonObject{{"error", "the switcher stopped answering during the restore: it is "
                                                           "applied whole once the switcher runs again"},
                                                 {"mayApply", true}});
    }
    // Done, or refused for good (a file that cannot be written, a lock taken since).
    MxWebRemoveFile(journal);
    return r;
}

MxWebReply MxWebActions::FinishLocked()
{
    std::string text;
    if (!MxWebReadFile(MxBoardPath(kRestoreJournal), &text, 2 << 20)) return MxWebReply::Ok();
    if (!m_state.Block().Running()) return MxWebNotRunning();
    std::printf("mxweb: finishing a restore that was cut short\n");
    std::fflush(stdout);
    return RestoreLocked(text, true);
}

bool MxWebActions::FinishRestore()
{
    std::lock_guard<std::mutex> lock(m_apply);
    return FinishLocked().status != 503;
}

void MxWebActions::StartRecovery()
{
    // One mxweb runs per board: its temporary files are never another one's.
    MxWebRemoveStaleTemps(MxBoardPath("/home/app/data"));
    MxWebRemoveStaleTemps(MxBoardPath("/home/www/splice"));
    m_stop = false;
    m_journalLeft = true;
    // A journal is left by a kill (found at the start) and by a restore the unit
    // stopped answering (told by JournalLeft): both are finished once the unit runs.
    // Without one the thread sleeps until told.
    m_recovery = std::thread([this] {
        for (;;) {
            const bool left = access(MxBoardPath(kRestoreJournal).c_str(), F_OK) == 0;
            if (left && m_state.Block().Running()) FinishRestore();
            std::unique_lock<std::mutex> lock(m_stopLock);
            // Looked again under the lock: a journal that JournalLeft tells of is
            // on disk before it takes the lock.
            if (!left && access(MxBoardPath(kRestoreJournal).c_str(), F_OK) != 0) m_journalLeft = false;
            const auto due = [this] { return m_stop || m_journalLeft; };
            if (m_journalLeft) m_stopWake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stop; });
            else m_stopWake.wait(lock, due);
            if (m_stop) return;
        }
    });
}

void MxWebActions::JournalLeft()
{
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_journalLeft = true;
    }
    m_stopWake.notify_all();
}

void MxWebActions::StopRecovery()
{
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = true;
    }
    m_stopWake.notify_all();
    if (m_recovery.joinable()) m_recovery.join();
}

// ---------------------------------------------------------------- applying

MxWebReply MxWebActions::Apply(const MxWebChange& change)
{
    // Held over all the steps, so two requests cannot mix their changes. ApplyLocked expects the
    // lock to be held already and must not take it again, as a std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_apply);
    if (!m_state.Block().Running()) return MxWebNotRunning();
    return ApplyLocked(change);
}

MxWebReply MxWebActions::ApplyLocked(const MxWebChange& change)
{
    // Router clients' locks hold for the page as for any router client; they are
    // looked at before anything changes, so a refused change changed nothing.
    MxWebReply r = CheckLocks(change);
    bool landed = false;  // a part before is applied: a 503 after it may not say "nothing"
    auto part = [&](MxWebReply (MxWebActions::*step)(const MxWebChange&)) {
        if (r.status != 200) return;
        r = (this->*step)(change);
        if (r.status == 503 && landed) r = NoAnswer(true);
        landed = true;
    };
    part(&MxWebActions::ApplyCaptions);
    part(&MxWebActions::ApplySettings);
    part(&MxWebActions::ApplyStoredScenes);
    part(&MxWebActions::ApplySplice);
    part(&MxWebActions::ApplyRouteChange);
    return r;
}

MxWebReply MxWebActions::CheckLocks(const MxWebChange& change)
{
    const int routerPort = m_state.Setup().Values().routerPort;
    if (routerPort <= 0 || (change.routes.empty() && change.outputs.empty())) return MxWebReply::Ok();
    MxRouterLink link;
    if (!link.Open(routerPort, kAnswerMs)) return NoAnswer(false);
    std::vector<int> outputs;
    for (const auto& r : change.routes) outputs.push_back(r.first);
    for (const auto& o : change.outputs) outputs.push_back(o.first);
    // mxweb takes no locks, so an output its link sees as its own ('O') was locked by
    // another router client on the loopback address: that binds the page as well.
    for (int o : outputs)
        if (link.Lock(o) != 'U')
            return MxWebReply::Error(409, "output " + std::to_string(o + 1) + " is locked by a router client");
    return MxWebReply::Ok();
}

MxWebReply MxWebActions::ApplyRouteChange(const MxWebChange& change)
{
    return ApplyRoutes(change.routes);
}

MxWebReply MxWebActions::ApplyRoutes(const std::vector<std::pair<int, int>>& routes)
{
    if (routes.empty()) return MxWebReply::Ok();
    // One salvo is one change of the live map: one frame to the matrix board, one
    // record of the log with the page's peer; the unit refuses it whole when a
    // router client locked one of its outputs meanwhile.
    std::string line = "salvo";
    for (const auto& r : routes)
        line += " " + std::to_string(r.first + 1) + ":" + (r.second == 0 ? std::string("off") : std::to_string(r.second));
    return MxWebLocal(line, 409, kAnswerMs);
}

MxWebReply MxWebActions::ApplyCaptions(const MxWebChange& change)
{
    // Every caption of the change in one caption request, split by tabs (a checked
    // caption holds no control character): the unit takes it whole as one change,
    // stores caption.ini once and redraws its pages once, and refuses it whole when
    // a router client locked one of its outputs meanwhile.
    std::string line;
    auto add = [&line](const char* kind, int number, const std::string& latin1) {
        line += (line.empty() ? "caption " : "\t") + std::string(kind) + " " + std::to_string(number) + " " + Utf8(latin1);
    };
    for (const auto& sc : change.scenes) add("scene", sc.first, sc.second);
    for (const auto& in : change.inputs) add("input", in.first + 1, in.second);
    for (const auto& out : change.outputs) add("output", out.first + 1, out.second);
    if (line.empty()) return MxWebReply::Ok();
    MxWebReply r = MxWebLocal(line, 409, kAnswerMs);
    // A caption the unit would not take as given is no lock (mxweb checked it first).
    if (r.status == 409 && !r.body.contains(" locked\"")) r.status = 400;
    return r;
}

MxWebReply MxWebActions::ApplySettings(const MxWebChange& change)
{
    bool network = false;
    for (const auto& a : change.network) network |= bool(a);
    if (!change.beep && !change.backlight && !change.sleep && !network) return MxWebReply::Ok();
    const bool running = m_state.Block().With([&](MxConfig* c) {
        char* const f[6] = {c->acEth0Address, c->acEth0Netmask, c->acEth0Gateway,
                            c->acEth1Address, c->acEth1Netmask, c->acEth1Gateway};
        for (int i = 0; i < 6; ++i)
            if (change.network[size_t(i)])
                MxFieldSet(f[i], 32, change.network[size_t(i)]->data(), change.network[size_t(i)]->size());
        if (change.beep) MxShare(c->nBeep, int32_t(*change.beep));
        if (change.backlight) MxShare(c->nBacklight, int32_t(*change.backlight));
        if (change.sleep) MxShare(c->nSleep, int32_t(*change.sleep));
    });
    if (!running) return MxWebNotRunning();
    // The unit stores setup.ini and the network files from the block and tells its
    // status page, as that page's Save does. The block holds the new values already:
    // any later save stores them, so a missing answer may still land.
    MxWebReply r = MxWebLocal("save-settings", 409, kAnswerMs);
    return r.status == 503 ? NoAnswer(true) : r;
}

MxWebReply MxWebActions::ApplySplice(const MxWebChange& change)
{
    // The text file is replaced first; if that fails, the list and its request are left untouched.
    if (change.spliceText && !MxWebReplaceFile(MxBoardPath(kMxSpliceTextPath), *change.spliceText))
        return MxWebReply::Error(500, "the splice text could not be written");
    if (!change.spliceList) return MxWebReply::Ok();
    const bool running = m_state.Block().With([&](MxConfig* c) {
        // The list first, then the request to send it.
        MxSharedWrite(c->anSpliceList, change.spliceList->data(), change.spliceList->size());
        // The release order keeps the list bytes from becoming visible after the flag, so a reader
        // that acquires the flag as 1 finds the whole new list.
        __atomic_store_n(&c->nSplicePending, uint8_t(1), __ATOMIC_RELEASE);
    });
    return running ? MxWebReply::Ok() : MxWebNotRunning();
}

MxWebReply MxWebActions::ApplyStoredScenes(const MxWebChange& change)
{
    // Routes, splice list and text of a scene are each optional and independent. The scenes are
    // handled in turn, so a failure at the second leaves the first one stored.
    for (const MxWebChange::Scene& s : change.storedScenes) {
        if (s.routes) {
            std::string bytes;
            for (int input : *s.routes) {
                // Builds the map's 16-bit entries, low byte first: input 3 becomes 2 and is stored
                // as 02 00, and off becomes FF FF.
                const uint16_t v = input == 0 ? MX_ROUTE_NONE : uint16_t(input - 1);
                bytes += char(v & 0xFF);
                bytes += char(v >> 8);
            }
            // The file is written before the block's copy of the scene, so a failed write leaves
            // that copy unchanged.
            if (!MxWebWriteInPlace(Path("/home/app/data/scene%d", s.number), bytes))
                return MxWebReply::Error(500, "scene " + std::to_string(s.number) + " could not be written");
            const bool running = m_state.Block().With([&](MxConfig* c) {
                // The same bytes go into the block, so the scene map held there matches the file
                // without a restart.
                MxSharedWrite(MxMapBytes(c, s.number), bytes.data(), bytes.size());
            });
            if (!running) return MxWebNotRunning();
        }
        // The scene's splice list and text are written to their files only, where Scene reads
        // them; the live splice list in the block is not changed here.
        if (s.splice && !MxWebWriteInPlace(Path("/home/app/data/splice%d.ini", s.number),
                                           std::string(s.splice->begin(), s.splice->end())))
            return MxWebReply::Error(500, "the splice list of scene " + std::to_string(s.number) + " could not be written");
        if (s.text && !MxWebReplaceFile(Path("/home/www/splice/splice%d.txt", s.number), *s.text))
            return MxWebReply::Error(500, "the splice text of scene " + std::to_string(s.number) + " could not be written");
    }
    return MxWebReply::Ok();
}
