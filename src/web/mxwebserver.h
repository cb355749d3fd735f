#pragma once
// The HTTP and WebSocket server (civetweb): the API under /api/, the push socket
// /api/events, and the page's files for every other path.

#include "mxwebactions.h"
#include "mxwebhosts.h"
#include "mxwebhub.h"
#include "mxwebpages.h"
#include "mxwebsessions.h"
#include "mxwebstate.h"

#include <string>

struct mg_connection;
struct mg_context;

class MxWebServer {
public:
    static constexpr size_t kMaxJsonBody = 64 * 1024;
    static constexpr size_t kMaxRestoreBody = 1024 * 1024;

    MxWebServer(MxWebState& state, const std::string& pageFolder);
    ~MxWebServer();

    // Listens on port (all IPv4 addresses); false when it cannot.
    bool Start(int port);
    void Stop();

    // civetweb's entry points.
    int HandleApi(mg_connection* conn);
    int HandleFile(mg_connection* conn);
    int WebSocketConnect(const mg_connection* conn);
    void WebSocketReady(mg_connection* conn);
    void WebSocketClose(const mg_connection* conn);

private:
    struct Request;
    MxWebReply Dispatch(Request& r);
    MxWebReply Login(Request& r, const QJsonObject& json);
    bool Installer(mg_connection* conn);
    QJsonObject Session(bool installer);

    MxWebState& m_state;
    MxWebActions m_actions;
    MxWebSessions m_sessions;
    MxWebHub m_hub;
    MxWebPages m_pages;
    MxWebHosts m_hosts;
    mg_context* m_ctx = nullptr;
};
