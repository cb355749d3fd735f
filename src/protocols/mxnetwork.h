#pragma once
// The network endpoints (TCP 5000, UDP 4000 to 4007, the router endpoint, the
// local requests) on a thread of their own, with
// an event loop whose cost does not grow with the number of connections, so that
// page building, painting and the touch screen never delay a reply. The endpoints
// are made (and their ports bound) before the thread starts.
#include "core/qmxcomm.h"
#include "platform/mxeventloop.h"

#include <atomic>
#include <memory>
#include <thread>

class MxSwp08Ports;
class MxSwp08Server;
class MxLocalServer;
class QMxRouterServer;
class QMxTcp;
class QMxUdp;

class MxNetwork {
public:
    // The endpoints act on unit, which outlives them.
    explicit MxNetwork(MxUnit& unit);
    ~MxNetwork();
    MxNetwork(const MxNetwork&) = delete;
    MxNetwork& operator=(const MxNetwork&) = delete;

    void Start();
    // Ends the thread; the endpoints close. Before the communication object goes.
    void Stop();

    MxEventLoop& Loop() { return m_loop; }
    bool RouterListening() const;
    bool LocalListening() const;
    bool Swp08Listening() const;
    // The control port that ports names speaks SW-P-08 through this endpoint until
    // Stop; ports outlives the network. Before Start.
    void ServeSerial(MxSwp08Ports* ports);

    // Changes made by any thread reach the router endpoint through the loop, one
    // push for the changes made before it ran.
    void BlockChanged();

private:
    MxEventLoop m_loop;
    std::atomic<bool> m_pushPosted{false};
    std::unique_ptr<MxLocalServer> m_local;
    std::unique_ptr<QMxUdp> m_udp;
    std::unique_ptr<QMxTcp> m_tcp;
    std::unique_ptr<QMxRouterServer> m_router;
    std::unique_ptr<MxSwp08Server> m_swp08;
    MxSwp08Ports* m_serialPorts = nullptr;
    std::thread m_thread;
};
