/*
 * Serves the page's files, the API and the page sockets on a plain port and, with a certificate, a
 * TLS port. A connection hands its request header to Admit, which gives back a ready answer, an
 * upgrade to a page socket, or a route for Run. One loop thread drives the connections, while
 * blocking routes and certificate work go to a worker pool whose results are posted back to the
 * loop. The hub's pushes take the same way through Deliver, so open pages and the served TLS
 * context are handled there. Start must set up the workers before the loop runs, and Stop takes
 * things down in a fixed order.
 */
#include "mxwebserver.h"

#include "mxwebbackup.h"
#include "mxwebhttp.h"
#include "mxwebjson.h"
#include "mxweblog.h"
#include "mxwebmetrics.h"
#include "core/mxpassword.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <cstdio>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Header = http::request_header<>;

namespace {

const char kCookie[] = "mxsession";

// Who the unit records a page's change as: the browser's address and port, and the role.
std::string MxWebPeer(const MxWebCall& c, bool installer)
{
    return c.address + ":" + std::to_string(c.port) + (installer ? "/installer" : "/operator");
}

// A missing header and an empty one both come back as an empty string, so callers that must tell
// them apart, such as HostAllowed, look the field up themselves.
std::string Field(const Header& h, http::field f)
{
    const auto it = h.find(f);
    return it == h.end() ? std::string() : std::string(it->value());
}

std::string Field(const Header& h, const char* name)
{
    const auto it = h.find(name);
    return it == h.end() ? std::string() : std::string(it->value());
}

// The media type of a Content-Type header, lower case, without its parameters.
std::string MediaType(const std::string& header)
{
    // " Text/Plain ; charset=utf-8" is cut at the semicolon, trimmed and lowered to "text/plain".
    // A value of blanks alone becomes empty and so matches no wanted type.
    std::string t = header.substr(0, header.find(';'));
    const size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded path of a request target, without its query; false for a broken
// escape or an escaped NUL.
bool PathOf(const Header& h, std::string* path)
{
    const std::string target(h.target());
    const std::string raw = target.substr(0, target.find('?'));
    path->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            *path += raw[i];
            continue;
        }
        // Both digits must lie inside the string: "%4" at the end fails. "%2F" gives hi 2 and lo
        // 15, so 47, a slash. The result is not decoded again, so "%252F" ends as "%2F".
        const int hi = i + 2 < raw.size() ? HexDigit(raw[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigit(raw[i + 2]) : -1;
        if (lo < 0 || (hi == 0 && lo == 0)) return false;
        *path += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

MxWebReply WithHeader(MxWebReply r, const std::string& line)
{
    // The line is passed without its ending; this adds the \r\n that each entry of headers must
    // have.
    r.headers += line + "\r\n";
    return r;
}

// Wraps a finished reply. kind is left at its default here; AdmitPage sets Upgrade and AdmitApi
// sets Run.
MxWebAdmission Answer(MxWebReply reply, bool head = false)
{
    MxWebAdmission a;
    a.reply = std::move(reply);
    a.head = head;
    return a;
}

} // namespace

// The hub's callback and the route handlers capture this, so they must not run once the server is
// gone; the destructor calls Stop for that.
MxWebServer::MxWebServer(MxWebState& state, const std::string& pageFolder)
    : m_state(state), m_actions(state), m_pages(pageFolder), m_hosts(state.Setup()), m_routes(Routes()),
      m_listener(m_io),
      m_hub(state, m_sessions, [this](uint64_t page, std::shared_ptr<const std::string> text, bool close) {
          Deliver(page, std::move(text), close);
      })
{
}

MxWebServer::~MxWebServer()
{
    Stop();
}

// Builds the API table. A row's blocking flag decides whether Run uses a worker, and its role and
// body kind decide which checks AdmitApi makes before the handler is reached.
std::vector<MxWebRoute> MxWebServer::Routes()
{
    using V = http::verb;
    using R = MxWebRole;
    using B = MxWebBody;
    const size_t json = kMaxJsonBody;
    // Makes a handler from a member function that takes the scene number. These calls expect no
    // keys in their JSON body, and a failed check is answered with 400 before the action starts.
    auto scene = [this](MxWebReply (MxWebActions::*act)(int)) {
        return [this, act](MxWebCall& c) {
            std::string error;
            if (!MxJsonOnlyKeys(c.json, {}, &error)) return MxWebReply::Error(400, error);
            return (m_actions.*act)(c.number);
        };
    };
    std::vector<MxWebRoute> rows = {
        {V::get, "/api/state", R::Operator, B::None, 0, false,
         [this](MxWebCall& c) {
             QJsonObject o = m_state.Read();
             o["session"] = Session(c.installer);
             return MxWebReply::Json(200, o);
         }},
        {V::get, "/api/backup", R::Operator, B::None, 0, true, [this](MxWebCall&) { return MxWebBackup(m_state, m_actions); }},
        {V::put, "/api/routes", R::Operator, B::Json, json, true, [this](MxWebCall& c) { return m_actions.Routes(c.json); }},
        {V::put, "/api/captions", R::Operator, B::Json, json, true, [this](MxWebCall& c) { return m_actions.Caption(c.json); }},
        {V::put, "/api/settings", R::Installer, B::Json, json, true, [this](MxWebCall& c) { return m_actions.Settings(c.json); }},
        {V::put, "/api/network", R::Installer, B::Json, json, true, [this](MxWebCall& c) { return m_actions.Network(c.json); }},
        {V::put, "/api/splice", R::Installer, B::Json, json, true, [this](MxWebCall& c) { return m_actions.Splice(c.json); }},
        {V::post, "/api/login", R::Anyone, B::Json, json, false,
         [this](MxWebCall& c) {
             MxWebReply r = Login(c);
             // Told to the unit off the loop; a wrong password is said as the role tried.
             if (r.status == 200 || r.status == 401)
                 MxWebReportEvent(MxWebPeer(c, true), r.status == 200 ? "login installer" : "login-failed installer");
             return r;
         }},
        {V::post, "/api/logout", R::Anyone, B::Json, json, false, [this](MxWebCall& c) { return Logout(c); }},
        {V::post, "/api/restore", R::Installer, B::Text, kMaxRestoreBody, true,
         [this](MxWebCall& c) {
             MxWebReply r = MxWebRestore(m_state, m_actions, c.text);
             // Recorded only once the restore has succeeded.
             if (r.status == 200) MxWebLocal("event restore", 502, 5000);
             return r;
         }},
        {V::get, "/api/log", R::Operator, B::None, 0, true, [](MxWebCall& c) { return MxWebLog(c.query, c.installer); }},
        {V::post, "/api/undo", R::Operator, B::Json, json, true, [](MxWebCall& c) { return MxWebUndo(c.json); }},
        {V::get, "/api/scenes/{n}", R::Operator, B::None, 0, false, [this](MxWebCall& c) { return m_actions.Scene(c.number); }},
        {V::post, "/api/scenes/{n}/save", R::Operator, B::Json, json, true, scene(&MxWebActions::SceneSave)},
        {V::post, "/api/scenes/{n}/recall", R::Operator, B::Json, json, true, scene(&MxWebActions::SceneRecall)},
        // Open to a collector, unless web/metricslogin=1 asks for the installer's session.
        {V::get, "/metrics", R::Anyone, B::None, 0, true, [this](MxWebCall& c) { return Metrics(c); }},
    };
    // The unit records each change with the page's user: its address and role.
    for (MxWebRoute& row : rows)
        row.handler = [h = std::move(row.handler)](MxWebCall& c) {
            // The object needs its name: an unnamed temporary would be destroyed before h runs.
            // The role is the one the request arrived with, which is why the login handler names
            // the installer role itself.
            MxWebPeerScope as(MxWebPeer(c, c.installer));
            return h(c);
        };
    return rows;
}

namespace {

// Loads the pair from memory and returns nullptr with *error set when it fails. The options leave
// TLS 1.2 and newer. The key is loaded only after the chain went in, so ec keeps the first
// failure.
std::shared_ptr<asio::ssl::context> TlsContext(const MxWebCert& pair, std::string* error)
{
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    tls->use_certificate_chain(asio::buffer(pair.certPem), ec);
    if (!ec) tls->use_private_key(asio::buffer(pair.keyPem), asio::ssl::context::pem, ec);
    if (ec) {
        *error = "the TLS pair does not load: " + ec.message();
        return nullptr;
    }
    return tls;
}

void Say(const std::string& line)
{
    // Flushed line by line, as stdout is buffered when it goes to a file or a pipe.
    std::printf("mxweb: %s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

// Opens the ports, then starts the workers, the hub, the recovery and the names timer, and the
// loop thread last. Connections are handled only once the loop runs, so the first request already
// finds the workers that Run posts to. Without a cert there is no TLS port, and plain HTTP serves
// everything.
bool MxWebServer::Start(int port, MxWebCertFollower* cert, int tlsPort, std::string* error)
{
    if (cert) {
        std::string why;
        m_tls = TlsContext(cert->Served(), &why);
        if (!m_tls) {
            if (error) *error = why;
            return false;
        }
        // From here on Admit sends plain requests to HTTPS, session cookies carry Secure, and
        // SameOrigin expects an https origin.
        m_https = true;
        m_cert = cert;
        m_tlsPort = tlsPort;
        using Tls = beast::ssl_stream<beast::tcp_stream>;
        // m_tls is read anew for each connection, so a context put there by LookAtNames serves the
        // next one that comes in.
        if (!m_listener.Listen(tlsPort, [this](asio::ip::tcp::socket socket, const std::string& address) {
                std::make_shared<MxWebHttp<Tls>>(m_listener, *this, Tls(beast::tcp_stream(std::move(socket)), *m_tls),
                                                 address)
                    ->Start();
            }))
            return false;
    }
    if (!m_listener.Listen(port, [this](asio::ip::tcp::socket socket, const std::string& address) {
            std::make_shared<MxWebHttp<beast::tcp_stream>>(m_listener, *this, beast::tcp_stream(std::move(socket)), address)
                ->Start();
        }))
        return false;
    m_workers.emplace(kWorkers);
    m_hub.Start();
    m_actions.StartRecovery();
    if (m_cert) {
        m_looking = true;
        LookAtNames();
    }
    m_loop = std::thread([this] {
        // The guard keeps run() from returning while nothing is pending; Stop ends it with
        // m_io.stop().
        auto work = asio::make_work_guard(m_io);
        m_io.run();
    });
    m_started = true;
    return true;
}

// A look is a stat of each file the names come from; only after a change are they
// read, and a pair made, on a worker: the loop goes on serving meanwhile.
void MxWebServer::LookAtNames()
{
    // One round of the watch: wait, compare, and on a change hand over to a worker. The timer is
    // set again only when the round is over, so two rounds never make a pair at the same time.
    m_namesLook.expires_after(std::chrono::milliseconds(kNamesLookMs));
    m_namesLook.async_wait([this](const beast::error_code& ec) {
        if (ec || !m_looking) return;
        if (!m_cert->SourcesChanged()) return LookAtNames();
        asio::post(*m_workers, [this] {
            MxWebCert pair;
            std::string error;
            std::shared_ptr<asio::ssl::context> next;
            // next stays null when Follow reports no new pair or the pair does not load, and the
            // context served so far then stays in place.
            if (m_cert->Follow(&pair, &error)) {
                std::string why;
                next = TlsContext(pair, &why);
                Say(next ? "TLS: the unit's names changed: new connections get the pair now in " + MxWebCertDir()
                         : "TLS: the new pair is not served (" + why + ")");
            }
            if (!error.empty()) Say("TLS pair: " + error);
            // The swap is posted to the loop because new connections read m_tls there; no lock is
            // needed for it.
            asio::post(m_io, [this, next = std::move(next)] {
                if (next) m_tls = next;
                if (m_looking) LookAtNames();
            });
        });
    });
}

// Does nothing unless Start succeeded, and nothing on a second call, so the destructor may call it
// after an explicit Stop. m_looking is cleared first, so that neither the cancelled timer nor a
// late worker result starts another look.
void MxWebServer::Stop()
{
    if (!m_started) return;
    m_started = false;
    m_looking = false;
    m_hub.Stop();
    // join waits for the blocking calls already handed over. Their handlers use the server's
    // members, so those must still be there.
    if (m_workers) m_workers->join();
    m_io.stop();
    if (m_loop.joinable()) m_loop.join();
    // The loop ends every connection here, so none outlives the listener.
    m_listener.Close();
    m_namesLook.cancel();
    // A stopped io_context runs nothing until it is restarted. The work guard went with the loop
    // thread, so this run only finishes the cancelled and queued handlers, which lets go of the
    // connections they hold, and then returns.
    m_io.restart();
    m_io.run();
    m_actions.StopRecovery();
}

// ---------------------------------------------------------------- admission

bool MxWebServer::HostAllowed(const Header& h)
{
    const auto host = h.find(http::field::host);
    if (host == h.end()) return h.version() == 10;  // HTTP/1.0 has none
    return m_hosts.AllowedName(std::string(host->value()));
}

// A request of a page served here, or of no page (curl): an Origin, when sent,
// must name this server.
bool MxWebServer::SameOrigin(const Header& h) const
{
    const std::string origin = Field(h, http::field::origin);
    return origin.empty() || origin == (m_https ? "https://" : "http://") + Field(h, http::field::host);
}

MxWebReply MxWebServer::ToHttps(const Header& h) const
{
    const std::string name = MxWebHosts::NameOf(Field(h, http::field::host));
    if (name.empty()) return MxWebReply::Error(400, "this server answers on HTTPS: send a Host");
    const std::string port = m_tlsPort == 443 ? std::string() : ":" + std::to_string(m_tlsPort);
    // 308: the method and body stay those of the request.
    return WithHeader(MxWebReply::Error(308, "this server answers on HTTPS"),
                      "Location: https://" + name + port + std::string(h.target()));
}

// Under TLS the cookie is never sent over plain HTTP.
std::string MxWebServer::SessionCookie(const std::string& value, int maxAge) const
{
    // Logout passes an empty value and a maxAge of 0, which makes the browser delete the cookie.
    // HttpOnly keeps it out of reach of the page's scripts.
    return std::string("Set-Cookie: ") + kCookie + "=" + value + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
           std::to_string(maxAge) + (m_https ? "; Secure" : "");
}

QJsonObject MxWebServer::Session(bool installer)
{
    return MxWebHub::SessionJson(installer, m_state.Setup().Values().operatorLogin);
}

// Decides from the header alone, in this order: host name, move to HTTPS, path, then API or file.
// The host comes first, so a redirect is given only for a name this server answers to.
MxWebAdmission MxWebServer::Admit(const Header& h, const std::string& address, bool tls)
{
    if (!HostAllowed(h))
        return Answer(WithHeader(MxWebReply::Error(421, "this server does not answer to that host name"), "Connection: close"));
    if (m_https && !tls) return Answer(ToHttps(h));
    std::string path;
    if (!PathOf(h, &path)) return Answer(MxWebReply::Error(400, "malformed path"));
    int number = 0;
    std::string allow;
    // A filled allow means that the path exists but not with this method. Such a request goes to
    // AdmitApi for its 405, which matters for "/metrics", as it lies outside "/api/" and would
    // otherwise be looked up as a file. The number found here is dropped, since AdmitApi looks the
    // row up again.
    const bool routed = m_routes.Find(h.method(), path, &number, &allow) || !allow.empty();
    if (routed || path.compare(0, 5, "/api/") == 0) return AdmitApi(h, path, address);
    return AdmitFile(h, path);
}

MxWebAdmission MxWebServer::AdmitFile(const Header& h, const std::string& path)
{
    const bool head = h.method() == http::verb::head;
    if (h.method() != http::verb::get && !head)
        return Answer(WithHeader(MxWebReply::Error(405, "only GET and HEAD are served here"), "Allow: GET, HEAD"));
    std::string file, type, bytes;
    MxWebReply r;
    // A path that does not resolve and a file that cannot be read get the same 404. The read is
    // given a limit of 16 << 20 bytes, which is 16 MiB.
    if (!m_pages.Resolve(path, &file, &type) || !MxWebReadFile(file, &bytes, 16 << 20)) {
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "not found\n";
    } else {
        r.contentType = type;
        r.body = QByteArray(bytes.data(), int(bytes.size()));
    }
    // For HEAD the body is filled as for GET, and the head flag goes along with it.
    return Answer(r, head);
}

MxWebAdmission MxWebServer::AdmitPage(const Header& h, const std::string& address)
{
    if (!SameOrigin(h)) return Answer(MxWebReply::Error(403, "the page must be one of this server"));
    const std::string token = MxCookieValue(Field(h, http::field::cookie).c_str(), kCookie);
    // The token is checked only while operatorLogin is on; otherwise a page may open without a
    // session.
    if (m_state.Setup().Values().operatorLogin && !m_sessions.Valid(token))
        return Answer(MxWebReply::Error(401, "login needed"));
    const auto from = m_openFrom.find(address);
    // An address without an entry has no open page, as Leave erases the entry when its count
    // reaches 0.
    if (m_hub.Pages() >= MxWebHub::kMaxPages || (from != m_openFrom.end() && from->second >= kMaxPagesPerAddress))
        return Answer(MxWebReply::Error(503, "too many pages are open"));
    MxWebAdmission a;
    a.kind = MxWebAdmission::Upgrade;
    a.token = token;  // the page keeps its cookie, live or not: a later login with it carries on
    return a;
}

MxWebAdmission MxWebServer::AdmitApi(const Header& h, const std::string& path, const std::string& address)
{
    if (h.method() == http::verb::options) {
        // No preflight is ever granted: a page of another site cannot make a change.
        return Answer(WithHeader(MxWebReply::Error(405, "OPTIONS is not served: no cross-origin request is granted"),
                                 "Allow: GET, PUT, POST"));
    }
    // Only a WebSocket upgrade is taken here. An ordinary GET of this path goes on to the table,
    // which has no row for it, and ends as 404.
    if (path == "/api/events" && beast::websocket::is_upgrade(h)) return AdmitPage(h, address);
    MxWebAdmission a;
    std::string allow;
    a.route = m_routes.Find(h.method(), path, &a.call.number, &allow);
    if (!a.route && allow.empty()) return Answer(MxWebReply::Error(404, "no such call"));
    if (!a.route)
        return Answer(WithHeader(MxWebReply::Error(405, "this call takes " + allow), "Allow: " + allow));
    const MxWebRoute& route = *a.route;
    if (route.body != MxWebBody::None) {
        // A script of another site can set this header only after a preflight, and OPTIONS is
        // refused above. The content type alone would not do, as text/plain may be sent across
        // sites without a preflight.
        if (Field(h, "X-Mx-Request") != "1" || !SameOrigin(h))
            return Answer(MxWebReply::Error(403, "a change needs the header X-Mx-Request: 1 from a page of this server"));
        const std::string want = route.body == MxWebBody::Text ? "text/plain" : "application/json";
        if (MediaType(Field(h, http::field::content_type)) != want)
            return Answer(MxWebReply::Error(403, "a change needs Content-Type: " + want));
    }
    a.call.cookie = MxCookieValue(Field(h, http::field::cookie).c_str(), kCookie);
    a.call.installer = m_sessions.Valid(a.call.cookie);
    a.call.address = address;
    const std::string target(h.target());
    if (target.find('?') != std::string::npos) a.call.query = target.substr(target.find('?') + 1);
    // Installer rows need a live session whatever the setup says. Operator rows need one only
    // while operatorLogin is on, and Anyone rows pass both tests.
    if (route.who == MxWebRole::Installer && !a.call.installer)
        return Answer(MxWebReply::Error(401, "installer login needed"));
    if (route.who != MxWebRole::Anyone && m_state.Setup().Values().operatorLogin && !a.call.installer)
        return Answer(MxWebReply::Error(401, "login needed"));
    // route points into m_routes, so it stays valid as long as the table. The body is not in the
    // call yet, and Execute parses it from call.text.
    a.kind = MxWebAdmission::Run;
    return a;
}

// ---------------------------------------------------------------- running

void MxWebServer::Run(const MxWebRoute& route, MxWebCall call, std::function<void(MxWebReply)> done)
{
    // A quick route calls done before Run returns, on the caller's thread. A blocking one returns
    // at once, and done is called later on the loop.
    if (!route.blocking) {
        done(Execute(route, call));
        return;
    }
    // The route is captured by reference, as its row lives in the server's table; call and done
    // are moved in, because the caller's own are gone by the time the worker starts.
    asio::post(*m_workers, [this, &route, call = std::move(call), done = std::move(done)]() mutable {
        MxWebReply reply = Execute(route, call);
        asio::post(m_io, [reply = std::move(reply), done = std::move(done)] { done(reply); });
    });
}

MxWebReply MxWebServer::Execute(const MxWebRoute& route, MxWebCall& call)
{
    // JSON is parsed here rather than in Admit, so a blocking route parses on its worker. A Text
    // body stays as it is in call.text.
    if (route.body == MxWebBody::Json) {
        std::string error;
        if (!MxJsonParseObject(call.text, &call.json, &error)) return MxWebReply::Error(400, error);
    }
    MxWebReply reply = route.handler(call);
    // A change that succeeded kicks the hub at once; login and logout are POSTs and count too.
    // Reads and failed calls do not.
    if (reply.status == 200 && route.method != http::verb::get) m_hub.Kick();
    return reply;
}

MxWebReply MxWebServer::Login(MxWebCall& c)
{
    // The answer for both limit checks. A wait of 30 gives "try again in 30 s" and "Retry-After:
    // 30", and the attempt is added to the failed logins in the metrics.
    auto limited = [](int wait, const std::string& why) {
        MxWebCountFailedLogin();
        return WithHeader(MxWebReply::Error(429, why + ": try again in " + std::to_string(wait) + " s"),
                          "Retry-After: " + std::to_string(wait));
    };
    // An address that still has to wait is turned away before its body is looked at. A malformed
    // body then gets 400 without being counted as an attempt.
    const int wait = m_sessions.Wait(c.address);
    if (wait > 0) return limited(wait, "too many failed logins");
    std::string error;
    if (!MxJsonOnlyKeys(c.json, {"password"}, &error)) return MxWebReply::Error(400, error);
    const QJsonValue password = c.json.value("password");
    if (!password.isString() || password.toString().size() > 64)
        return MxWebReply::Error(400, "password must be a string of at most 64 characters");
    // Counted before it is checked: parallel attempts cannot pass the limit.
    std::string why;
    const int refused = m_sessions.Attempt(c.address, &why);
    if (refused > 0) return limited(refused, why);
    if (!MxUnlockPasswordMatches(password.toString())) {
        MxWebCountFailedLogin();
        return MxWebReply::Error(401, "wrong password");
    }
    m_sessions.Succeeded(c.address);
    const std::string token = m_sessions.Create();
    // The hub gets the old cookie together with the new token, so pages opened under that cookie
    // carry on in the new session without reconnecting.
    m_hub.Rebind(c.cookie, token);
    return WithHeader(MxWebReply::Json(200, QJsonObject{{"ok", true}, {"session", Session(true)}}),
                      SessionCookie(token, MxWebSessions::kLifeSecs));
}

MxWebReply MxWebServer::Metrics(MxWebCall& c)
{
    // Checked here and not by the row's role, because the setting decides it and it is read on
    // each call.
    if (m_state.Setup().Values().metricsLogin && !c.installer) return MxWebReply::Error(401, "installer login needed");
    const MxWebMetricsReply m = MxWebMetrics(m_state.Block());
    MxWebReply r;
    r.status = m.status;
    r.contentType = m.contentType;
    r.body = QByteArray(m.body.data(), int(m.body.size()));
    return r;
}

MxWebReply MxWebServer::Logout(MxWebCall& c)
{
    // Open to anyone: without a live session the answer is still 200, and the browser's cookie is
    // cleared.
    m_sessions.End(c.cookie);  // its pages hear of it
    return WithHeader(MxWebReply::Json(200, QJsonObject{{"ok", true}, {"session", Session(false)}}), SessionCookie("", 0));
}

// ---------------------------------------------------------------- pages

uint64_t MxWebServer::Join(std::weak_ptr<MxWebPageLink> page, const std::string& token, const std::string& address)
{
    // The page is entered in m_open before the hub learns its id, so the first text the hub sends
    // finds it. Only a weak pointer is kept: the socket's own pending operations keep it alive,
    // and this table must not.
    const uint64_t id = m_nextPage++;
    m_open[id] = {std::move(page), address};
    ++m_openFrom[address];
    m_hub.AddPage(id, token);
    return id;
}

void MxWebServer::Leave(uint64_t id)
{
    const auto it = m_open.find(id);
    // An id that is already gone is ignored, so the address count goes down only once per page.
    if (it == m_open.end()) return;
    // Erased at zero, so the map holds only addresses with open pages. This has to come before
    // m_open.erase, which destroys the address used here.
    if (--m_openFrom[it->second.address] == 0) m_openFrom.erase(it->second.address);
    m_open.erase(it);
    m_hub.RemovePage(id);
}

void MxWebServer::Deliver(uint64_t page, std::shared_ptr<const std::string> text, bool close)
{
    // Posted, so the table and the socket are used on the loop whichever thread the hub calls
    // from. The page is looked up inside the handler because it may have left in the meantime; the
    // text is then dropped. With close set the text is not sent, but the socket still writes what
    // it has queued before closing.
    asio::post(m_io, [this, page, text = std::move(text), close] {
        const auto it = m_open.find(page);
        if (it == m_open.end()) return;
        if (const auto link = it->second.link.lock()) {
            if (close) link->Close();
            else link->Push(text);
        }
    });
}
