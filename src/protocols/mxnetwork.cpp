#include "mxnetwork.h"
#include "mxlocalserver.h"
#include "mxswp08serial.h"
#include "mxswp08server.h"
#include "qmxrouterserver.h"
#include "qmxtcp.h"
#include "qmxudp.h"

#include "core/qmxcomm.h"

#include <cstdio>
#include <mutex>
#include <pthread.h>

namespace {

constexpr uint16_t kTcpPort = 5000;

// Lives for the whole process, so that a thread of the communication object that
// reports a change while the endpoints go away never reaches a dead object.
class ChangeRelay final : public MxUnit::ChangeListener {
public:
    void Attach(MxNetwork* net)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_net = net;
    }
    void BlockChanged() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_net) m_net->BlockChanged();
    }

private:
    std::mutex m_lock;
    MxNetwork* m_net = nullptr;
};

ChangeRelay& Relay()
{
    static ChangeRelay* relay = new ChangeRelay;  // never destroyed
    return *relay;
}

} // namespace

MxNetwork::MxNetwork(MxUnit& unit)
{
    m_udp.reset(new QMxUdp(m_loop, unit));
    m_tcp.reset(new QMxTcp(m_loop, kTcpPort, unit.TcpClients(), unit));
    const int routerPort = unit.RouterPort();
    if (routerPort == kTcpPort) {
        std::printf("router port %d: taken by the text command endpoint; the router endpoint is off\n", routerPort);
        std::fflush(stdout);
    } else {
        m_router.reset(new QMxRouterServer(m_loop, unit.RouterClients(), unit));
    }
    const int swp08Port = g_mxConfig ? MxSwp08PortSetting() : 0;
    if (swp08Port != 0 && (swp08Port == kTcpPort || (m_router && swp08Port == routerPort))) {
        std::printf("swp08 port %d: taken by another endpoint; the SW-P-08 endpoint is off\n", swp08Port);
        std::fflush(stdout);
    } else {
        m_swp08.reset(new MxSwp08Server(m_loop, swp08Port, unit, m_router ? &m_router->Locks() : nullptr));
    }
    m_local.reset(new MxLocalServer(m_loop, unit, m_router ? &m_router->Locks() : nullptr));
    Relay().Attach(this);
    unit.MxListenForChanges(&Relay());
}

bool MxNetwork::LocalListening() const
{
    return m_local && m_local->Listening();
}

bool MxNetwork::RouterListening() const
{
    return m_router && m_router->Listening();
}

bool MxNetwork::Swp08Listening() const
{
    return m_swp08 && m_swp08->Listening();
}

void MxNetwork::ServeSerial(MxSwp08Ports* ports)
{
    if (!m_swp08 || !ports || ports->Port() < 0) return;
    m_serialPorts = ports;
    ports->Attach(&m_loop, m_swp08.get());
}

void MxNetwork::BlockChanged()
{
    if (m_pushPosted.exchange(true)) return;
    m_loop.Post([this] {
        m_pushPosted = false;
        if (m_swp08) m_swp08->PushChanges();  // the router clients are told right after
        if (m_router) m_router->PushChanges();
        if (m_local) m_local->Changed();
    });
}

MxNetwork::~MxNetwork()
{
    Stop();
}

void MxNetwork::Start()
{
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "mxnet");
        m_loop.Run();
        // Closed on this thread: their sessions' timers belong to the loop.
        m_local.reset();
        m_swp08.reset();  // before the router endpoint, whose locks it reads
        m_router.reset();
        m_tcp.reset();
        m_udp.reset();
    });
    // Only its first start makes the unit an ID; keeping it syncs the disk, which
    // must not delay the first replies.
    if (m_router) m_router->KeepMadeId();
}

void MxNetwork::Stop()
{
    if (m_serialPorts) m_serialPorts->Attach(nullptr, nullptr);
    Relay().Attach(nullptr);
    if (!m_thread.joinable() && m_router) m_router->KeepMadeId();  // never started
    if (m_thread.joinable()) {
        m_loop.Quit();
        m_thread.join();
    }
    m_local.reset();
    m_swp08.reset();
    m_router.reset();
    m_tcp.reset();
    m_udp.reset();
}
