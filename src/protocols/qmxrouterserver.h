#pragma once
// Router protocol endpoint (TCP 9990): router control clients see the unit's
// routing, captions as labels and locks held per client address, change them, and
// are told of every change made anywhere on the unit. Served on the network
// thread's event loop.
//
// Changes made inside the process are pushed at once (Changed(), called by the
// routing and caption operations from any thread); for changes written into the
// block by other processes a short timer compares the live route map and the
// captions with what the clients were last told. Either way only the difference is
// sent. The timer runs only while clients are connected.

#include "core/mxsource.h"
#include "mxconnection.h"
#include "mxrouterproto.h"
#include "mxtcplistener.h"
#include "core/mxconfig.h"
#include "platform/mxeventloop.h"

#include <QByteArray>
#include <memory>
#include <string>
#include <vector>

class MxUnit;

class QMxRouterServer {
public:
    static constexpr uint32_t kWatchMs = 10;
    static constexpr size_t kMaxUnsent = 1 << 20;  // of a client that stopped reading

    // Listens on system/routerport (0: off), at most maxClients at a time.
    // Requests act on unit, which outlives the endpoint.
    QMxRouterServer(MxEventLoop& loop, int maxClients, MxUnit& unit);
    ~QMxRouterServer();
    QMxRouterServer(const QMxRouterServer&) = delete;
    QMxRouterServer& operator=(const QMxRouterServer&) = delete;

    bool Listening() const { return m_listener && m_listener->Listening(); }
    // Who holds each output (the SW-P-08 endpoint's connects are bound by them too).
    const MxRouterLocks& Locks() const { return m_locks; }
    const QByteArray& UniqueId() const { return m_device.uniqueId; }
    // An ID made at this start goes into setup.ini here (a write and a sync), so
    // that the endpoints already serve while it is stored. Not on the loop's thread.
    void KeepMadeId();

    // The live map or the captions changed in this process: the clients hear of it
    // now (MxNetwork calls it on the loop for every change any thread makes).
    void PushChanges();
    // Compares the block with what clients were told and pushes the changes.
    void Watch();

private:
    // A router client's side of its connection; it goes with the connection.
    struct Client : MxConnection::Handler {
        Client(QMxRouterServer& s, MxConnection& c) : server(s), conn(c) {}
        QMxRouterServer& server;
        MxConnection& conn;
        QByteArray address;  // the peer's IP address: the owner of its locks
        MxSource source{MxWayIn::Router, {}};  // address:port, for the event listener
        MxRouterFramer framer;
        void Received(const char* data, size_t size) override { server.ReadFrom(this, data, size); }
        void Serviced() override { server.Sweep(); }
    };

    void Accept(int fd);
    void ReadFrom(Client* c, const char* data, size_t size);
    // Closes the clients whose connections died.
    void Sweep();
    void ArmWatch();

    static constexpr int kCaption = 32;  // bytes of a caption field, NUL included

    // What the clients were last told, for the ports the unit had then.
    struct Seen {
        int ports;
        uint8_t routes[MX_PORT_MAX * 2];
        char inputs[MX_PORT_MAX][32];
        char outputs[MX_PORT_MAX][32];
    };

    void Resync();
    void Handle(Client* c, const MxRouterBlock& block);
    void HandleRoutes(Client* c, const MxRouterRequest& r);
    void HandleLabels(Client* c, const MxRouterRequest& r);
    void HandleLocks(Client* c, const MxRouterRequest& r);
    void HandleName(Client* c, const MxRouterRequest& r);
    void StoreCaptions();
    QByteArray Dump(const Client* c, MxRouterKind kind) const;
    QByteArray Prelude(const Client* c);
    QByteArray FriendlyName() const;

    QByteArray RoutingBlock(const std::vector<int>& outputs) const;
    QByteArray LabelsBlock(bool input, const std::vector<int>& indices) const;
    QByteArray LocksBlock(const Client* c, const std::vector<int>& outputs) const;
    std::vector<int> AllPorts() const;

    void Send(Client* c, const QByteArray& bytes);
    // Sends bytes to every client but one (the requester, when it is answered apart).
    void Broadcast(const QByteArray& bytes, const Client* except = nullptr);
    void BroadcastLocks(const std::vector<int>& outputs, const Client* except = nullptr);

    MxEventLoop& m_loop;
    MxUnit& m_unit;
    std::unique_ptr<MxTcpListener> m_listener;
    uint64_t m_watchTimer = 0;
    bool m_idToKeep = false;
    std::vector<Client*> m_clients;
    MxRouterLocks m_locks{MX_PORT_MAX};
    MxRouterDevice m_device;
    MxSource m_captionSource;  // of the label block whose captions wait to be stored
    QByteArray m_storedName;  // system/friendlyname, empty for the default
    Seen m_seen;
    bool m_captionsChanged = false;
};
