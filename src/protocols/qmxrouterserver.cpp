// The router endpoint's connections: the listener, accepting, sending and closing.
// The change watch is in mxrouterwatch.cpp, the requests in mxrouterrequests.cpp.
#include "qmxrouterserver.h"
#include "mxnetsession.h"
#include "mxrouterid.h"

#include "core/mxconfig.h"
#include "core/mxcounters.h"
#include "core/mxunit.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

QMxRouterServer::QMxRouterServer(MxEventLoop& loop, int maxClients, MxUnit& unit) : m_loop(loop), m_unit(unit)
{
    std::memset(&m_seen, 0, sizeof m_seen);
    const int port = g_mxConfig ? m_unit.RouterPort() : 0;
    if (port == 0) return;

    m_device.uniqueId = MxRouterUniqueId(&m_idToKeep);
    m_storedName = MxRouterStoredName();
    m_listener.reset(new MxTcpListener(loop, uint16_t(port), maxClients, [this](int fd) { Accept(fd); },
                                       [this] { return int(m_clients.size()); }));
    if (!m_listener->Listening()) {
        std::printf("router port %d: %s\n", port, std::strerror(m_listener->Error()));
        std::fflush(stdout);
    }
}

QMxRouterServer::~QMxRouterServer()
{
    // May run after the block is gone: touch nothing of it, only drop the sockets.
    m_loop.Cancel(m_watchTimer);
    m_listener.reset();
    // The connection is the heap object that owns its client (and deletes it).
    // cppcheck-suppress autovarInvalidDeallocation
    for (Client* c : m_clients) delete &c->conn;
    m_clients.clear();
}

void QMxRouterServer::KeepMadeId()
{
    // Does nothing unless the constructor's ID lookup set the flag; clearing it first means a
    // second call does not write again.
    if (!m_idToKeep) return;
    m_idToKeep = false;
    MxRouterKeepId(m_device.uniqueId);
}

void QMxRouterServer::Accept(int fd)
{
    auto* conn = new MxConnection(m_loop, fd, kMaxUnsent);
    auto* c = new Client(*this, *conn);
    conn->SetHandler(std::unique_ptr<MxConnection::Handler>(c));
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    c->address = text;
    c->source.peer = MxPeerOf(fd);
    if (!conn->Start()) {
        delete conn;
        return;
    }
    if (m_clients.empty()) {
        Resync();
        ArmWatch();
    } else {
        Watch();  // earlier clients hear of pending changes before the prelude is cut
    }
    m_clients.push_back(c);
    MxSetClients(MxEndpoint::Router, m_clients.size());
    Send(c, Prelude(c));
    Sweep();
}

void QMxRouterServer::ReadFrom(Client* c, const char* data, size_t size)
{
    std::vector<MxRouterBlock> blocks;
    c->framer.Feed(data, int(size), blocks);
    for (const MxRouterBlock& b : blocks) {
        if (c->conn.Dead()) break;
        Handle(c, b);
    }
    StoreCaptions();  // once for all the label blocks of this read
}

// One write per block, as clients need: what the socket does not take now follows
// from the connection's buffer.
void QMxRouterServer::Send(Client* c, const QByteArray& bytes)
{
    c->conn.Send(bytes.constData(), size_t(bytes.size()));
}

void QMxRouterServer::Sweep()
{
    for (size_t i = 0; i < m_clients.size();) {
        Client* c = m_clients[i];
        if (!c->conn.Dead()) {
            ++i;
            continue;
        }
        // Its locks stay with its address: a client that reconnects still holds them.
        m_clients.erase(m_clients.begin() + long(i));
        c->conn.Retire();
        MxSetClients(MxEndpoint::Router, m_clients.size());
    }
    if (m_clients.empty()) {
        m_loop.Cancel(m_watchTimer);
        m_watchTimer = 0;
    }
}

void QMxRouterServer::Broadcast(const QByteArray& bytes, const Client* except)
{
    for (Client* c : m_clients)
        if (c != except) Send(c, bytes);
}

void QMxRouterServer::BroadcastLocks(const std::vector<int>& outputs, const Client* except)
{
    // Built per client, unlike Broadcast, because the same lock reads differently to its owner's
    // address and to others.
    for (Client* c : m_clients)
        if (c != except) Send(c, LocksBlock(c, outputs));
}
