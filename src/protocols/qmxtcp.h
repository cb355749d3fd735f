#pragma once
// Text commands and EB90 relay over TCP port 5000, on all IPv4 addresses, served on
// the network thread's event loop. Each read is handled by itself; replies go to the
// connection the command came from, in order, one per command.
//
// Bounds, so that no client can grow the unit or starve the others:
//  - a client whose replies wait unsent beyond kReplyBacklog is not interpreted
//    further (nor read) until they drained; the rest of its read is kept;
//  - all clients together may hold kAllClientsBytes of replies and kept input;
//    beyond it the client furthest behind is dropped;
//  - at most maxClients connections; one more is accepted and closed at once;
//  - at the descriptor limit the endpoint stops accepting for a moment instead of
//    trying again at once.
#include "mxconnection.h"
#include "mxnetsession.h"
#include "mxtcplistener.h"
#include "platform/mxeventloop.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>

class QMxTcp {
public:
    static constexpr size_t kReplyBacklog = 64 * 1024;
    static constexpr size_t kAllClientsBytes = 16u << 20;
    static constexpr int kSocketBuffer = 64 * 1024;

    // Commands act on unit, which outlives the endpoint.
    QMxTcp(MxEventLoop& loop, uint16_t port, int maxClients, MxUnit& unit);
    ~QMxTcp();
    QMxTcp(const QMxTcp&) = delete;
    QMxTcp& operator=(const QMxTcp&) = delete;

    bool Listening() const { return m_listener.Listening(); }
    int Clients() const { return int(m_clients.size()); }

private:
    class Client;

    void Accept(int fd);
    void Close(Client* c);
    // Keeps the sum of what the clients hold; drops the one furthest behind while
    // it is above kAllClientsBytes.
    void Account(Client* c);

    MxEventLoop& m_loop;
    MxUnit& m_unit;
    std::unordered_set<Client*> m_clients;
    size_t m_held = 0;
    MxTcpListener m_listener;
};
