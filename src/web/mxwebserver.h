#pragma once
// The HTTP and WebSocket server: the API under /api/ (its calls a table, see
// Routes()), the push socket /api/events, and the page's files for every other
// path. One event loop thread carries every connection; calls that talk to the unit
// run on a few worker threads and hand their answer back to the loop.

#include "mxwebactions.h"
#include "mxwebcert.h"
#include "mxwebconn.h"
#include "mxwebhosts.h"
#include "mxwebhub.h"
#include "mxweblistener.h"
#include "mxwebpages.h"
#include "mxwebroutes.h"
#include "mxwebsessions.h"
#include "mxwebstate.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class MxWebServer : public MxWebApp {
public:
    static constexpr size_t kMaxJsonBody = 64 * 1024;
    static constexpr size_t kMaxRestoreBody = 1024 * 1024;
    static constexpr int kWorkers = 3;
    static constexpr size_t kMaxPagesPerAddress = 64;

    MxWebServer(MxWebState& state, const std::string& pageFolder);
    ~MxWebServer() override;

    // Listens on port (all IPv4 addresses). With cert: HTTPS on tlsPort with its
    // pair, and port only sends each request there (308, after the Host check);
    // every few seconds cert follows the unit's names, and a new pair is served to
    // the connections made from then on (open ones keep theirs). False when it
    // cannot (a port in use, a pair that does not load, *error says).
    static constexpr int kNamesLookMs = 3000;
    bool Start(int port, MxWebCertFollower* cert = nullptr, int tlsPort = 0, std::string* error = nullptr);
    void Stop();

    MxWebAdmission Admit(const boost::beast::http::request_header<>& header, const std::string& address,
                         bool tls) override;
    void Run(const MxWebRoute& route, MxWebCall call, std::function<void(MxWebReply)> done) override;
    uint64_t Join(std::weak_ptr<MxWebPageLink> page, const std::string& token, const std::string& address) override;
    void Leave(uint64_t id) override;

private:
    std::vector<MxWebRoute> Routes();
    MxWebAdmission AdmitApi(const boost::beast::http::request_header<>& header, const std::string& path,
                            const std::string& address);
    MxWebAdmission AdmitPage(const boost::beast::http::request_header<>& header, const std::string& address);
    MxWebAdmission AdmitFile(const boost::beast::http::request_header<>& header, const std::string& path);
    MxWebReply Execute(const MxWebRoute& route, MxWebCall& call);
    MxWebReply Login(MxWebCall& call);
    MxWebReply Logout(MxWebCall& call);
    MxWebReply Metrics(MxWebCall& call);
    bool HostAllowed(const boost::beast::http::request_header<>& header);
    bool SameOrigin(const boost::beast::http::request_header<>& header) const;
    MxWebReply ToHttps(const boost::beast::http::request_header<>& header) const;
    // Arms the next look at the unit's names (the loop's).
    void LookAtNames();
    std::string SessionCookie(const std::string& value, int maxAge) const;
    QJsonObject Session(bool installer);
    // The hub's message for a page, carried to the loop.
    void Deliver(uint64_t page, std::shared_ptr<const std::string> text, bool close);

    MxWebState& m_state;
    MxWebActions m_actions;
    MxWebSessions m_sessions;
    MxWebPages m_pages;
    MxWebHosts m_hosts;
    MxWebRoutes m_routes;
    boost::asio::io_context m_io{1};
    bool m_https = false;
    // The loop's: a new connection takes the one set now. An open one holds its own
    // reference to the context's OpenSSL half, so a swap leaves it as it is.
    std::shared_ptr<boost::asio::ssl::context> m_tls;
    int m_tlsPort = 0;
    MxWebCertFollower* m_cert = nullptr;
    boost::asio::steady_timer m_namesLook{m_io};
    std::atomic<bool> m_looking{false};  // false: no look is armed again
    std::optional<boost::asio::thread_pool> m_workers;
    MxWebListener m_listener;
    struct Open {
        std::weak_ptr<MxWebPageLink> link;
        std::string address;
    };
    std::map<uint64_t, Open> m_open;  // the loop's pages
    std::map<std::string, size_t> m_openFrom;  // pages per address
    uint64_t m_nextPage = 1;
    MxWebHub m_hub;  // last: stopped first, so nothing is posted to a loop that is gone
    std::thread m_loop;
    bool m_started = false;
};
