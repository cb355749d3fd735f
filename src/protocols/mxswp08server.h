#pragma once
// SW-P-08 router protocol endpoint (TCP swp08/port): broadcast control systems and
// panels see the unit as a router of one matrix and one level, route it, read its
// captions as names, and are told of every change made anywhere on the unit.
// Served on the network thread's event loop.
//
// Every message we send waits for the client's ACK: a NAK, or a second without an
// answer, sends it again, at most kResends times. Answers are matched to messages
// in order (the stream keeps it), so nothing we send ever waits for an earlier ACK
// and a client that never answers holds up nothing but its own resends.
//
// Changes made in this process reach the clients at once (PushChanges, posted by
// MxNetwork for every change); a short timer compares the live map for changes
// written into the block by other processes.
#include "mxconnection.h"
#include "mxswp08frame.h"
#include "mxtcplistener.h"
#include "core/mxconfig.h"
#include "core/mxsource.h"
#include "platform/mxeventloop.h"

#include <QByteArray>
#include <deque>
#include <string>
#include <map>
#include <memory>
#include <vector>

class MxUnit;
class MxRouterLocks;
class QVariant;

constexpr int MX_SWP08_PORT_DEFAULT = 8910;
// swp08/port: missing, empty or not a port number gives the default; 0 is off.
int MxSwp08PortValue(const QVariant& value);
// swp08/port as setup.ini holds it now.
int MxSwp08PortSetting();
// The endpoint of this process, for its status (any thread): the port it listens
// on (0: none), its TCP clients now, and the control port that speaks SW-P-08
// ("/dev/ttymxc3", "/dev/ttymxc4"; empty: none).
struct MxSwp08Status {
    int port = 0;
    int clients = 0;
    std::string serial;
};
MxSwp08Status MxSwp08StatusNow();

class MxSwp08Server {
public:
    static constexpr uint32_t kWatchMs = 10;
    static constexpr uint32_t kResendMs = 1000;
    static constexpr int kResends = 5;
    static constexpr size_t kMaxUnsent = 1 << 20;  // of a client that stopped reading
    static constexpr size_t kMaxAwaited = 256;     // messages kept for resending, a client
    static constexpr int kMaxClients = 64;
    static constexpr int kSalvos = 128;

    // Listens on port (0: off). Requests act on unit; locks are the router
    // endpoint's (null: none), which bind connects as they bind router clients.
    // Both outlive the endpoint.
    MxSwp08Server(MxEventLoop& loop, int port, MxUnit& unit, const MxRouterLocks* locks);
    ~MxSwp08Server();
    MxSwp08Server(const MxSwp08Server&) = delete;
    MxSwp08Server& operator=(const MxSwp08Server&) = delete;

    bool Listening() const { return m_listener && m_listener->Listening(); }
    int Clients() const { return int(m_clients.size()); }

    // The live map changed in this process: the clients hear of it now.
    void PushChanges();

    // Control port `port` (0, 1) speaks SW-P-08 on fd, its bytes handed over by
    // MxSwp08Ports: one more client, told of every change from the first call on
    // (bytes may be empty), never closed. Loop thread.
    void SerialReceived(int port, int fd, const QByteArray& bytes);

private:
    struct Awaited {
        QByteArray frame;
        uint64_t sentUs;
        int resends;
    };
    struct Client : MxConnection::Handler {
        Client(MxSwp08Server& s, MxConnection* c) : server(s), conn(c) {}
        MxSwp08Server& server;
        MxConnection* conn;  // null for the control port
        int serialFd = -1;
        QByteArray address;  // the peer's IP address, as the router locks name it
        MxSource source;     // the way in and peer its changes are recorded with
        MxSwp08Parser parser;
        QByteArray out;      // what this turn sends, in one write
        std::deque<Awaited> awaited;
        uint64_t timer = 0;
        void Received(const char* data, size_t size) override { server.ReadFrom(this, data, size); }
        void Serviced() override { server.Sweep(); }
        bool Dead() const { return conn && conn->Dead(); }
    };
    static constexpr int kSerialUnsent = 64 * 1024;  // waiting for a slow line, then dropped

    void Accept(int fd);
    void Join(Client* c);
    void SendSerial(Client* c);
    void ReadFrom(Client* c, const char* data, size_t size);
    void Sweep();
    void ArmWatch();
    void Watch();
    void FlushAll();
    void CountClients();

    // Queues one message for c (sent at the end of the turn, kept until answered).
    void Message(Client* c, const QByteArray& data);
    void Broadcast(const QByteArray& data, const Client* except = nullptr);
    void Answered(Client* c, bool ack);
    void ArmResend(Client* c);
    void Resend(Client* c);

    // mxswp08requests.cpp
    void Handle(Client* c, const QByteArray& data);
    void Interrogate(Client* c, int dest, bool extended);
    void Connect(Client* c, int dest, int source, bool extended);
    void Dump(Client* c, bool extended);
    void Names(Client* c, bool sources, uint8_t command, int lengthCode, int first, int count);
    void Protect(Client* c, int dest);
    void SalvoStore(Client* c, const QByteArray& data);
    void SalvoGo(Client* c, int action, int salvo);
    void SalvoInterrogate(Client* c, int salvo, int index);
    int Source(int dest) const;
    bool LockedFor(const Client* c, int dest) const;

    MxEventLoop& m_loop;
    MxUnit& m_unit;
    const MxRouterLocks* m_locks;
    std::unique_ptr<MxTcpListener> m_listener;
    uint64_t m_watchTimer = 0;
    std::vector<Client*> m_clients;
    std::unique_ptr<Client> m_serial;  // in m_clients too once its first byte came
    QByteArray m_serialOut;            // what the line did not take yet
    // What the clients were last told, for the ports the unit had then.
    int m_ports = 0;
    uint16_t m_seen[MX_PORT_MAX] = {};
    // Connect-on-go groups: dest -> source, each applied as one change.
    std::map<int, int> m_salvos[kSalvos];
};
