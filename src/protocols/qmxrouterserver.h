#pragma once
// Router protocol endpoint (TCP 9990): router control clients see the unit's
// routing, captions as labels and locks held per client address, change them, and
// are told of every change made anywhere on the unit. Lives on the Qt main thread.
//
// The block gives no notice of changes, so a short timer compares the live route
// map and the captions with what the clients were last told and sends only the
// difference. The timer runs only while clients are connected.

#include "mxrouterproto.h"
#include "core/mxconfig.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <vector>

class QTcpSocket;

class QMxRouterServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kWatchMs = 40;
    static constexpr qint64 kMaxUnsent = 1 << 20;

    explicit QMxRouterServer(QObject* parent = nullptr);
    ~QMxRouterServer() override;

    bool Listening() const { return m_server.isListening(); }
    const QByteArray& UniqueId() const { return m_device.uniqueId; }

    // Compares the block with what clients were told and pushes the changes.
    void Watch();

private slots:
    void onNewConnection();
    void onReadyRead();
    void onDisconnected();

private:
    struct Client {
        QTcpSocket* socket = nullptr;
        QByteArray address;  // the peer's IP address: the owner of its locks
        bool closing = false;
        MxRouterFramer framer;
    };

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

    QTcpServer m_server;
    QTimer m_watch;
    QHash<QTcpSocket*, Client*> m_clients;
    MxRouterLocks m_locks{MX_PORT_MAX};
    MxRouterDevice m_device;
    QByteArray m_storedName;  // system/friendlyname, empty for the default
    Seen m_seen;
    bool m_captionsChanged = false;
};
