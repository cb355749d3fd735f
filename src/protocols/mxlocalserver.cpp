#include "mxlocalserver.h"
#include "mxrouterproto.h"
#include "mxswp08server.h"

#include "core/mxconfig.h"
#include "core/mxcounters.h"
#include "core/mxlocalrequests.h"
#include "core/mxunit.h"
#include "platform/mxlocalclient.h"
#include "platform/mxos.h"

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace {

// The words of s, split at spaces.
std::vector<std::string> Words(const std::string& s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A decimal number within lo..hi, or -1.
int Number(const std::string& s, int lo, int hi)
{
    if (s.empty() || s.size() > 6) return -1;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n >= lo && n <= hi ? n : -1;
}

// The first word of line and the rest after its space.
void Split(const std::string& line, std::string* name, std::string* rest)
{
    const size_t sp = line.find(' ');
    *name = line.substr(0, sp);
    *rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

std::string Salvo(MxUnit& unit, const MxRouterLocks* locks, const std::string& args, const MxSource& src)
{
    const int ports = MxPortCount();
    std::vector<unsigned short> outputs, inputs;
    std::vector<bool> named(size_t(ports), false);
    for (const std::string& w : Words(args)) {
        const size_t colon = w.find(':');
        if (colon == std::string::npos) return "ERR route not <output>:<input>|off: " + w;
        const int out = Number(w.substr(0, colon), 1, ports);
        const std::string in = w.substr(colon + 1);
        const int input = in == "off" ? 0 : Number(in, 1, ports);
        if (out < 0) return "ERR no output " + w.substr(0, colon);
        if (input < 0) return "ERR no input " + in;
        if (named[size_t(out - 1)]) return "ERR output " + std::to_string(out) + " named twice";
        if (locks && !locks->Owner(out - 1).isEmpty()) return "ERR output " + std::to_string(out) + " locked";
        named[size_t(out - 1)] = true;
        outputs.push_back(uint16_t(out - 1));
        inputs.push_back(input == 0 ? MX_ROUTE_NONE : uint16_t(input - 1));
    }
    if (outputs.empty()) return "ERR no routes";
    unit.MxCmdRoutes(outputs.data(), inputs.data(), int(outputs.size()), src);
    return "OK";
}

std::string SceneCaption(MxUnit& unit, const std::string& args, const MxSource& src)
{
    std::string number, text;
    Split(args, &number, &text);
    const int n = Number(number, 1, MxSceneCount());
    if (n < 0) return "ERR no scene " + number;
    const QString caption = QString::fromUtf8(text.data(), int(text.size()));
    const QByteArray latin1 = caption.toLatin1();
    if (QString::fromLatin1(latin1) != caption) return "ERR caption not in Latin-1";
    if (latin1.size() > 31) return "ERR caption longer than 31 bytes";
    if (latin1.contains('\0')) return "ERR caption holds a NUL";
    MxFieldSet(g_mxConfig->acCaptionScene[n - 1], 32, latin1.constData(), size_t(latin1.size()));
    unit.SaveCaption(src);
    unit.MxCaptionsStored();
    return "OK";
}

// The web interface's records: "login <role>", "login-failed <role>", "restore".
// The role is one word of printable bytes; a password never comes this way.
std::string WebEvent(MxUnit& unit, const std::string& args, const MxSource& src)
{
    if (src.way != MxWayIn::Web) return "ERR event only from the web interface (@web <peer>)";
    std::string what, role;
    Split(args, &what, &role);
    MxEventListener* l = unit.Events();
    if (what == "restore") {
        if (!role.empty()) return "ERR event restore takes nothing";
        if (l) l->Restored(src);
        return "OK";
    }
    if (what != "login" && what != "login-failed") return "ERR unknown event " + what;
    if (role.empty() || role.size() > 64) return "ERR event " + what + " takes one role";
    for (char ch : role)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7F) return "ERR event " + what + " takes one role";
    if (l) l->LoginTried(src, role.c_str(), what == "login");
    return "OK";
}

// Takes event seq back as one change, from src: refused with the log's reason, or
// when a router client locked one of its outputs.
std::string Undo(MxUnit& unit, const MxRouterLocks* locks, const std::string& args, const MxSource& src)
{
    if (args.empty() || args.size() > 19 || args.find_first_not_of("0123456789") != std::string::npos)
        return "ERR undo takes an event number";
    const MxUndoPlanner plan = MxFindUndoPlanner();
    if (!plan) return "ERR no event log";
    std::vector<MxRouteEdit> change;
    std::string reason;
    if (!plan(std::stoull(args), &change, &reason)) return "ERR " + reason;
    std::vector<unsigned short> outputs, inputs;
    for (const MxRouteEdit& e : change) {
        if (locks && !locks->Owner(e.output).isEmpty()) return "ERR output " + std::to_string(e.output + 1) + " locked";
        outputs.push_back(e.output);
        inputs.push_back(e.after);
    }
    if (outputs.empty()) return "ERR nothing to take back";
    unit.MxCmdRoutes(outputs.data(), inputs.data(), int(outputs.size()), src);
    return "OK";
}

// A save of scene n, as the network's: refused when the scene could not be written,
// for it stays what it was.
std::string SceneSave(MxUnit& unit, const std::string& args, const MxSource& src)
{
    const int n = Number(args, 1, MxSceneCount());
    if (n < 0) return "ERR no scene " + args;
    return unit.SaveScene(n, src) < 0 ? "ERR scene " + args + " could not be stored" : "OK";
}

// One caption of a caption request, checked: where it goes and what it stores.
struct CaptionItem {
    std::string name;  // "input 3"
    char* field = nullptr;
    QByteArray stored;
};

// "input|output <n> <text>" as a router client's label block stores it (an output a
// router client locked keeps its caption), or "scene <n> <text>" as scene-caption
// does. Empty, or why it cannot be taken; a text's reason names its caption in a
// batch.
std::string CheckCaption(const MxRouterLocks* locks, const std::string& item, bool batch, CaptionItem* out)
{
    std::string kind, rest, number, text;
    Split(item, &kind, &rest);
    Split(rest, &number, &text);
    const bool scene = kind == "scene";
    if (kind != "input" && kind != "output" && !scene) return "caption input|output|scene <n> <text>";
    const int n = Number(number, 1, scene ? MxSceneCount() : MxPortCount());
    if (n < 0) return "no " + kind + " " + number;
    out->name = kind + " " + number;
    const std::string which = batch ? out->name + ": " : std::string();
    const QString caption = QString::fromUtf8(text.data(), int(text.size()));
    const QByteArray latin1 = caption.toLatin1();
    if (QString::fromLatin1(latin1) != caption) return which + "caption not in Latin-1";
    if (latin1.size() > 31) return which + "caption longer than 31 bytes";
    if (scene) {
        if (latin1.contains('\0')) return which + "caption holds a NUL";
        out->field = g_mxConfig->acCaptionScene[n - 1];
        out->stored = latin1;
        return std::string();
    }
    if (kind == "output" && locks && !locks->Owner(n - 1).isEmpty()) return "output " + number + " locked";
    out->field = kind == "input" ? g_mxConfig->acCaptionInput[n - 1] : g_mxConfig->acCaptionOutput[n - 1];
    out->stored = MxRouterCaptionText(QByteArray(text.data(), int(text.size())), n - 1, 31);
    return std::string();
}

// One caption, or several split by tabs (which no caption holds: a label's control
// character is stored as a space), taken whole as one change: every one checked
// first, then caption.ini stored once and the touch pages told once.
std::string Captions(MxUnit& unit, const MxRouterLocks* locks, const std::string& args, const MxSource& src)
{
    const bool batch = args.find('\t') != std::string::npos;
    std::vector<CaptionItem> items;
    for (size_t start = 0, tab = 0; tab != std::string::npos; start = tab + 1) {
        tab = args.find('\t', start);
        CaptionItem item;
        const std::string why = CheckCaption(locks, args.substr(start, tab - start), batch, &item);
        if (!why.empty()) return "ERR " + why;
        for (const CaptionItem& before : items)
            if (before.field == item.field) return "ERR " + item.name + " named twice";
        items.push_back(std::move(item));
    }
    for (const CaptionItem& item : items) MxFieldSet(item.field, 32, item.stored.constData(), size_t(item.stored.size()));
    unit.SaveCaption(src);
    unit.MxCaptionsStored();
    return "OK";
}

std::string Swp08Status()
{
    const MxSwp08Status s = MxSwp08StatusNow();
    return "OK listening=" + std::to_string(s.port != 0 ? 1 : 0) + " port=" + std::to_string(s.port) +
           " clients=" + std::to_string(s.clients) + " serial=" + (s.serial.empty() ? "off" : s.serial);
}

} // namespace

// One local connection: lines in, a reply line for each, in order.
class MxLocalServer::Client final : public MxConnection::Handler {
public:
    Client(MxLocalServer& server, MxConnection& conn, MxSource source)
        : m_server(server), m_conn(conn), m_source(std::move(source)) {}
    ~Client() override
    {
        if (!m_recallTimer) return;
        // Gone while its recall waited: the splice layout still follows a second
        // after the routing.
        MxEventLoop& loop = m_server.m_loop;
        loop.Cancel(m_recallTimer);
        const uint64_t now = MxEventLoop::NowUs();
        const uint32_t left = m_recallDeadlineUs > now ? uint32_t((m_recallDeadlineUs - now + 999) / 1000) : 0;
        MxUnit* unit = &m_server.m_unit;
        const int scene = m_recallScene;
        loop.After(left, [unit, scene] { unit->LoadSplice(scene); });
    }
    MxConnection& Conn() const { return m_conn; }

    void Received(const char* data, size_t size) override
    {
        m_in.append(data, size);
        Run();
    }
    void Serviced() override
    {
        if (m_conn.Dead()) m_server.Close(this);
    }

private:
    // Answers the lines held, in order; a recall holds the lines after it until
    // its splice layout is loaded, and is answered then.
    void Run()
    {
        size_t start = 0;
        for (size_t nl; !m_recallTimer && !m_watching && !m_conn.Dead() && (nl = m_in.find('\n', start)) != std::string::npos;
             start = nl + 1) {
            std::string line = m_in.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "watch") {
                Watch();
                continue;
            }
            int scene = 0;
            const std::string reply = m_server.Answer(line, m_source, &scene);
            if (scene > 0) {
                m_recallScene = scene;
                m_recallDeadlineUs = MxEventLoop::NowUs() + uint64_t(kRecallMs) * 1000;
                m_recallTimer = m_server.m_loop.After(kRecallMs, [this] { RecallDone(); });
            } else {
                m_conn.Send(reply + '\n');
            }
        }
        m_in.erase(0, start);
        if (m_in.size() > kMaxLine) {
            m_conn.Send("ERR line too long\n");
            m_conn.Kill();
        }
    }
    // Answered now when a change came since the last answer, else by the change;
    // the lines after it wait as they do behind a recall.
    void Watch()
    {
        m_watching = !m_server.m_watch.Ask(this, [this] {
            m_watching = false;
            m_conn.Send("OK\n");
            Run();
        });
        if (!m_watching) m_conn.Send("OK\n");
    }
    void RecallDone()
    {
        m_recallTimer = 0;
        m_server.m_unit.LoadSplice(m_recallScene);
        m_conn.Send("OK\n");
        Run();
    }
    MxLocalServer& m_server;
    MxConnection& m_conn;
    const MxSource m_source;
    std::string m_in;
    uint64_t m_recallTimer = 0;
    uint64_t m_recallDeadlineUs = 0;
    int m_recallScene = 0;
    bool m_watching = false;  // its watch waits for a change
};

MxLocalServer::MxLocalServer(MxEventLoop& loop, MxUnit& unit, const MxRouterLocks* locks)
    : m_loop(loop), m_unit(unit), m_locks(locks), m_path(MxLocalSocketPath())
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0) MxOsMkdir(m_path.substr(0, slash).c_str(), 0755);
    int err = ENAMETOOLONG;
    if (m_path.size() < sizeof(addr.sun_path)) {
        memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
        // Created with 0660 at once: there is no moment when others may connect.
        const mode_t mask = umask(0117);
        MxOsUnlink(m_path.c_str());  // left by a unit that did not stop cleanly
        m_fd = MxOsSocket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        err = errno;
        if (m_fd >= 0 && (MxOsBind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
                          MxOsListen(m_fd, kMaxClients) != 0 || !(m_watched = m_loop.Watch(m_fd, EPOLLIN, this)))) {
            err = errno;
            MxOsClose(m_fd);
            m_fd = -1;
        }
        umask(mask);
    }
    if (m_fd < 0) {
        std::printf("local requests: cannot listen at %s: %s\n", m_path.c_str(), strerror(err));
        std::fflush(stdout);
    }
}

MxLocalServer::~MxLocalServer()
{
    m_loop.Cancel(m_pause);
    for (Client* c : m_clients) delete &c->Conn();
    if (m_fd < 0) return;
    if (m_watched) m_loop.Unwatch(m_fd);
    MxOsClose(m_fd);
    MxOsUnlink(m_path.c_str());
}

void MxLocalServer::OnEvents(uint32_t)
{
    for (int k = 0; k < kMaxClients && m_watched; ++k) {
        const int fd = MxOsAccept(m_fd, SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors or memory: the connection waits in the backlog, and
            // the listener is looked at again after a pause instead of at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) Pause();
            return;
        }
        if (int(m_clients.size()) >= kMaxClients) {
            MxOsClose(fd);
            continue;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        MxSource src{MxWayIn::Local, {}};
        if (MxOsGetsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) src.peer = "pid " + std::to_string(cred.pid);
        auto* conn = new MxConnection(m_loop, fd, kMaxUnsent);
        auto* c = new Client(*this, *conn, std::move(src));
        conn->SetHandler(std::unique_ptr<MxConnection::Handler>(c));
        if (!conn->Start()) {
            delete conn;
            continue;
        }
        m_clients.insert(c);
    }
}

void MxLocalServer::Pause()
{
    m_loop.Unwatch(m_fd);
    m_watched = false;
    m_pause = m_loop.After(kPauseMs, [this] {
        m_pause = 0;
        m_watched = m_loop.Watch(m_fd, EPOLLIN, this);
    });
}

void MxLocalServer::Changed()
{
    m_watch.Changed();
}

void MxLocalServer::Close(Client* c)
{
    m_watch.Forget(c);
    if (m_clients.erase(c)) c->Conn().Retire();
}

std::string MxLocalServer::Answer(const std::string& line, const MxSource& from, int* recalled)
{
    if (recalled) *recalled = 0;
    if (!g_mxConfig) return "ERR no block";
    std::string name, rest;
    Split(line, &name, &rest);
    MxSource web;
    const MxSource* src = &from;
    if (name == "@web") {
        web.way = MxWayIn::Web;
        Split(rest, &web.peer, &rest);
        if (web.peer.empty()) return "ERR @web without a peer";
        src = &web;
        Split(rest, &name, &rest);
    }
    // Reading the unit, or telling it what the web did, is no command.
    if (name != "counters" && name != "log" && name != "swp08" && name != "event") MxCountCommand(src->way);
    if (name == "save-settings") {
        if (!rest.empty()) return "ERR save-settings takes nothing";
        m_unit.SaveConfig(*src);
        return "OK";
    }
    if (name == "scene-caption") return SceneCaption(m_unit, rest, *src);
    if (name == "caption") return Captions(m_unit, m_locks, rest, *src);
    if (name == "scene-save") return SceneSave(m_unit, rest, *src);
    if (name == "scene-recall") {
        const int n = Number(rest, 1, MxSceneCount());
        if (n < 0) return "ERR no scene " + rest;
        if (!m_unit.MxRecallRoutes(n, *src)) return "ERR scene " + rest + " not recalled";
        if (recalled) *recalled = n;
        return "OK";
    }
    if (name == "salvo") return Salvo(m_unit, m_locks, rest, *src);
    if (name == "event") return WebEvent(m_unit, rest, *src);
    if (name == "undo") return Undo(m_unit, m_locks, rest, *src);
    if (name == "swp08") return rest.empty() ? Swp08Status() : "ERR swp08 takes nothing";
    if (MxLocalHandler h = MxFindLocalRequest(name)) {
        std::string reply = h(rest);
        if (reply.find('\n') != std::string::npos) return "ERR " + name + " answered more than a line";
        return reply;
    }
    return name.empty() ? "ERR empty request" : "ERR unknown request " + name;
}
