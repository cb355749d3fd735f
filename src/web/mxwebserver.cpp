#include "mxwebserver.h"

#include "mxwebbackup.h"
#include "mxwebjson.h"
#include "core/mxpassword.h"

#include <QJsonDocument>
#include <civetweb.h>
#include <cctype>
#include <cstring>
#include <regex>

namespace {

const char kCookie[] = "mxsession";
// A page holds a thread; the spare ones serve requests. Every worker costs about
// 45 KB once it has run (stack, connection record), so there are few spare ones:
// further requests wait in the queue rather than being refused.
constexpr int kThreads = int(MxWebHub::kMaxPages) + 8;

const char* StatusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

void Send(mg_connection* conn, const MxWebReply& r, bool head = false)
{
    mg_printf(conn,
              "HTTP/1.1 %d %s\r\n"
              "Content-Type: %s\r\n"
              "Content-Length: %d\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "%s\r\n",
              r.status, StatusText(r.status), r.contentType.c_str(), int(r.body.size()), r.headers.c_str());
    if (!head && !r.body.isEmpty()) mg_write(conn, r.body.constData(), size_t(r.body.size()));
}

std::string Header(const mg_connection* conn, const char* name)
{
    const char* v = mg_get_header(conn, name);
    return v ? std::string(v) : std::string();
}

// A request of a page served here, or of no page (curl): an Origin, when sent,
// must name this server.
bool SameOrigin(const mg_connection* conn)
{
    const std::string origin = Header(conn, "Origin");
    if (origin.empty()) return true;
    return origin == "http://" + Header(conn, "Host");
}

// The media type of a Content-Type header, lower case, without its parameters.
std::string MediaType(const std::string& header)
{
    std::string t = header.substr(0, header.find(';'));
    const size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// The 421 of a request whose Host is none of this unit's names.
void SendMisdirected(mg_connection* conn)
{
    MxWebReply r = MxWebReply::Error(421, "this server does not answer to that host name");
    r.headers = "Connection: close\r\n";
    Send(conn, r);
}

// Reads the body up to max bytes; false when it is longer.
bool ReadBody(mg_connection* conn, size_t max, std::string* body)
{
    char buf[8192];
    for (;;) {
        const int n = mg_read(conn, buf, sizeof buf);
        if (n <= 0) return true;
        body->append(buf, size_t(n));
        if (body->size() > max) return false;
    }
}

int ServerApi(mg_connection* conn, void* self)
{
    return static_cast<MxWebServer*>(self)->HandleApi(conn);
}

int ServerFile(mg_connection* conn, void* self)
{
    return static_cast<MxWebServer*>(self)->HandleFile(conn);
}

int SocketConnect(const mg_connection* conn, void* self)
{
    return static_cast<MxWebServer*>(self)->WebSocketConnect(conn);
}

void SocketReady(mg_connection* conn, void* self)
{
    static_cast<MxWebServer*>(self)->WebSocketReady(conn);
}

int SocketData(mg_connection*, int bits, char*, size_t, void*)
{
    return (bits & 0x0F) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE ? 0 : 1;
}

void SocketClose(const mg_connection* conn, void* self)
{
    static_cast<MxWebServer*>(self)->WebSocketClose(conn);
}

int LogMessage(const mg_connection*, const char* message)
{
    // civetweb's own errors (a port in use); requests are not logged, so neither is
    // any password.
    std::printf("mxweb: %s\n", message);
    std::fflush(stdout);
    return 1;
}

} // namespace

struct MxWebServer::Request {
    mg_connection* conn;
    std::string method, path;
    bool installer = false;
    bool operatorLogin = false;
};

MxWebServer::MxWebServer(MxWebState& state, const std::string& pageFolder)
    : m_state(state), m_actions(state), m_hub(state, m_sessions), m_pages(pageFolder), m_hosts(state.Setup())
{
}

MxWebServer::~MxWebServer()
{
    Stop();
}

bool MxWebServer::Start(int port)
{
    mg_init_library(0);
    const std::string ports = std::to_string(port);
    const std::string threads = std::to_string(kThreads);
    const char* options[] = {"listening_ports", ports.c_str(),
                             "num_threads", threads.c_str(),
                             "request_timeout_ms", "10000",
                             "enable_keep_alive", "yes",
                             "websocket_timeout_ms", "30000",
                             "enable_websocket_ping_pong", "yes",
                             // No cross-origin grant of any kind: civetweb would
                             // otherwise answer OPTIONS itself with "*".
                             "access_control_allow_origin", "",
                             "access_control_allow_methods", "",
                             "access_control_allow_headers", "",
                             nullptr};
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.log_message = LogMessage;
    m_ctx = mg_start(&callbacks, this, options);
    if (!m_ctx) return false;
    m_hub.Start();
    m_actions.StartRecovery();
    mg_set_websocket_handler(m_ctx, "/api/events", SocketConnect, SocketReady, SocketData, SocketClose, this);
    mg_set_request_handler(m_ctx, "/api/", ServerApi, this);
    mg_set_request_handler(m_ctx, "/", ServerFile, this);
    return true;
}

void MxWebServer::Stop()
{
    if (m_ctx) mg_stop(m_ctx);
    m_ctx = nullptr;
    m_actions.StopRecovery();
    m_hub.Stop();
}

bool MxWebServer::Installer(mg_connection* conn)
{
    return m_sessions.Valid(MxCookieValue(mg_get_header(conn, "Cookie"), kCookie));
}

QJsonObject MxWebServer::Session(bool installer)
{
    return MxWebHub::SessionJson(installer, m_state.Setup().Values().operatorLogin);
}

// ---------------------------------------------------------------- files

int MxWebServer::HandleFile(mg_connection* conn)
{
    const mg_request_info* ri = mg_get_request_info(conn);
    const std::string method = ri->request_method;
    if (!m_hosts.Allowed(conn)) {
        SendMisdirected(conn);
        return 421;
    }
    if (method != "GET" && method != "HEAD") {
        MxWebReply r = MxWebReply::Error(405, "only GET and HEAD are served here");
        r.headers = "Allow: GET, HEAD\r\n";
        Send(conn, r);
        return 405;
    }
    const char* raw = ri->local_uri_raw ? ri->local_uri_raw : ri->local_uri;
    std::string file, type, bytes;
    if (!raw || !m_pages.Resolve(raw, &file, &type) || !MxWebReadFile(file, &bytes, 16 << 20)) {
        MxWebReply r;
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "not found\n";
        Send(conn, r, method == "HEAD");
        return 404;
    }
    MxWebReply r;
    r.contentType = type;
    r.body = QByteArray(bytes.data(), int(bytes.size()));
    Send(conn, r, method == "HEAD");
    return 200;
}

// ---------------------------------------------------------------- WebSocket

int MxWebServer::WebSocketConnect(const mg_connection* conn)
{
    if (!m_hosts.Allowed(conn)) {
        // Refused before the upgrade: the answer is a plain 421.
        SendMisdirected(const_cast<mg_connection*>(conn));
        return 1;
    }
    if (!SameOrigin(conn)) return 1;
    const bool installer = m_sessions.Valid(MxCookieValue(mg_get_header(conn, "Cookie"), kCookie));
    if (m_state.Setup().Values().operatorLogin && !installer) return 1;
    if (m_hub.Pages() >= MxWebHub::kMaxPages) return 1;
    return 0;
}

void MxWebServer::WebSocketReady(mg_connection* conn)
{
    // The page keeps its cookie, live or not: a later login sent with it carries on.
    m_hub.AddPage(conn, MxCookieValue(mg_get_header(conn, "Cookie"), kCookie));
}

void MxWebServer::WebSocketClose(const mg_connection* conn)
{
    m_hub.RemovePage(const_cast<mg_connection*>(conn));
}

// ---------------------------------------------------------------- the API

int MxWebServer::HandleApi(mg_connection* conn)
{
    const mg_request_info* ri = mg_get_request_info(conn);
    if (!m_hosts.Allowed(conn)) {
        SendMisdirected(conn);
        return 421;
    }
    Request r;
    r.conn = conn;
    r.method = ri->request_method;
    r.path = ri->local_uri ? ri->local_uri : "";
    r.installer = Installer(conn);
    r.operatorLogin = m_state.Setup().Values().operatorLogin;
    MxWebReply reply = Dispatch(r);
    Send(conn, reply);
    if (reply.status == 200 && r.method != "GET") m_hub.Kick();
    return reply.status;
}

MxWebReply MxWebServer::Dispatch(Request& r)
{
    if (r.method == "OPTIONS") {
        // No preflight is ever granted: a page of another site cannot make a change.
        MxWebReply out = MxWebReply::Error(405, "OPTIONS is not served: no cross-origin request is granted");
        out.headers = "Allow: GET, PUT, POST\r\n";
        return out;
    }
    static const std::regex scenePath("/api/scenes/([0-9]{1,3})(/save|/recall)?");
    const bool change = r.method == "PUT" || r.method == "POST";
    std::smatch m;
    const bool scene = std::regex_match(r.path, m, scenePath);
    const std::string sceneVerb = scene ? m[2].str() : std::string();
    const int sceneNumber = scene ? std::atoi(m[1].str().c_str()) : 0;

    // Which method each path takes, and who may use it.
    struct Route {
        const char* path;
        const char* method;
        bool installer;
    };
    static const Route routes[] = {
        {"/api/state", "GET", false},    {"/api/backup", "GET", false},   {"/api/routes", "PUT", false},
        {"/api/captions", "PUT", false}, {"/api/settings", "PUT", true},  {"/api/network", "PUT", true},
        {"/api/splice", "PUT", true},    {"/api/login", "POST", false},   {"/api/logout", "POST", false},
        {"/api/restore", "POST", true},
    };
    const Route* route = nullptr;
    for (const Route& rt : routes)
        if (r.path == rt.path) route = &rt;
    static const Route sceneGet{"", "GET", false}, sceneChange{"", "POST", false};
    if (scene) route = sceneVerb.empty() ? &sceneGet : &sceneChange;
    if (!route) return MxWebReply::Error(404, "no such call");
    if (r.method != route->method) {
        MxWebReply out = MxWebReply::Error(405, std::string("this call takes ") + route->method);
        out.headers = std::string("Allow: ") + route->method + "\r\n";
        return out;
    }

    const bool open = r.path == "/api/login" || r.path == "/api/logout";
    if (change) {
        if (Header(r.conn, "X-Mx-Request") != "1" || !SameOrigin(r.conn))
            return MxWebReply::Error(403, "a change needs the header X-Mx-Request: 1 from a page of this server");
        const bool text = r.path == "/api/restore";
        const std::string want = text ? "text/plain" : "application/json";
        if (MediaType(Header(r.conn, "Content-Type")) != want)
            return MxWebReply::Error(403, "a change needs Content-Type: " + want);
    }
    if (!open) {
        if (route->installer && !r.installer) return MxWebReply::Error(401, "installer login needed");
        if (r.operatorLogin && !r.installer) return MxWebReply::Error(401, "login needed");
    }

    std::string body;
    QJsonObject json;
    if (change) {
        const size_t max = r.path == "/api/restore" ? kMaxRestoreBody : kMaxJsonBody;
        const long long length = mg_get_request_info(r.conn)->content_length;
        if ((length > 0 && size_t(length) > max) || !ReadBody(r.conn, max, &body)) {
            MxWebReply tooLarge = MxWebReply::Error(413, "the body holds at most " + std::to_string(max) + " bytes");
            tooLarge.headers = "Connection: close\r\n";
            return tooLarge;
        }
        std::string error;
        if (r.path != "/api/restore" && !MxJsonParseObject(body, &json, &error)) return MxWebReply::Error(400, error);
    }

    if (r.path == "/api/state") {
        QJsonObject o = m_state.Read();
        o["session"] = Session(r.installer);
        return MxWebReply::Json(200, o);
    }
    if (r.path == "/api/login") return Login(r, json);
    if (r.path == "/api/logout") {
        m_sessions.End(MxCookieValue(mg_get_header(r.conn, "Cookie"), kCookie));  // its pages hear of it
        MxWebReply out = MxWebReply::Json(200, QJsonObject{{"ok", true}, {"session", Session(false)}});
        out.headers = std::string("Set-Cookie: ") + kCookie + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0\r\n";
        return out;
    }
    if (scene) {
        if (sceneVerb.empty()) return m_actions.Scene(sceneNumber);
        std::string error;
        if (!MxJsonOnlyKeys(json, {}, &error)) return MxWebReply::Error(400, error);
        return sceneVerb == "/save" ? m_actions.SceneSave(sceneNumber) : m_actions.SceneRecall(sceneNumber);
    }
    if (r.path == "/api/routes") return m_actions.Routes(json);
    if (r.path == "/api/captions") return m_actions.Caption(json);
    if (r.path == "/api/settings") return m_actions.Settings(json);
    if (r.path == "/api/network") return m_actions.Network(json);
    if (r.path == "/api/splice") return m_actions.Splice(json);
    if (r.path == "/api/backup") return MxWebBackup(m_state, m_actions);
    if (r.path == "/api/restore") return MxWebRestore(m_state, m_actions, body);
    return MxWebReply::Error(404, "no such call");
}

MxWebReply MxWebServer::Login(Request& r, const QJsonObject& json)
{
    const std::string address = mg_get_request_info(r.conn)->remote_addr;
    auto limited = [](int wait, const std::string& why) {
        MxWebReply out = MxWebReply::Error(429, why + ": try again in " + std::to_string(wait) + " s");
        out.headers = "Retry-After: " + std::to_string(wait) + "\r\n";
        return out;
    };
    const int wait = m_sessions.Wait(address);
    if (wait > 0) return limited(wait, "too many failed logins");
    std::string error;
    if (!MxJsonOnlyKeys(json, {"password"}, &error)) return MxWebReply::Error(400, error);
    const QJsonValue password = json.value("password");
    if (!password.isString() || password.toString().size() > 64)
        return MxWebReply::Error(400, "password must be a string of at most 64 characters");
    // Counted before it is checked: parallel attempts cannot pass the limit.
    std::string why;
    const int refused = m_sessions.Attempt(address, &why);
    if (refused > 0) return limited(refused, why);
    if (!MxUnlockPasswordMatches(password.toString())) return MxWebReply::Error(401, "wrong password");
    m_sessions.Succeeded(address);
    const std::string token = m_sessions.Create();
    m_hub.Rebind(MxCookieValue(mg_get_header(r.conn, "Cookie"), kCookie), token);
    MxWebReply out = MxWebReply::Json(200, QJsonObject{{"ok", true}, {"session", Session(true)}});
    out.headers = std::string("Set-Cookie: ") + kCookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                  std::to_string(MxWebSessions::kLifeSecs) + "\r\n";
    return out;
}
