#include "mxnetwork.h"
#include "qmxrouterserver.h"
#include "qmxtcp.h"
#include "qmxudp.h"

#include "core/qmxcomm.h"

#include <cstdio>
#include <pthread.h>

namespace {
constexpr uint16_t kTcpPort = 5000;
}

MxNetwork::MxNetwork()
{
    const int tcpClients = g_mxComm ? g_mxComm->TcpClients() : MX_TCP_CLIENTS_DEFAULT;
    m_udp.reset(new QMxUdp(m_loop));
    m_tcp.reset(new QMxTcp(m_loop, kTcpPort, tcpClients));
    const int routerPort = g_mxComm ? g_mxComm->RouterPort() : 0;
    if (routerPort == kTcpPort) {
        std::printf("router port %d: taken by the text command endpoint; the router endpoint is off\n", routerPort);
        std::fflush(stdout);
    } else {
        m_router.reset(new QMxRouterServer(m_loop, g_mxComm ? g_mxComm->RouterClients() : MX_ROUTER_CLIENTS_DEFAULT));
    }
    if (g_mxComm) g_mxComm->MxListenForChanges(&m_relay);
}

bool MxNetwork::RouterListening() const
{
    return m_router && m_router->Listening();
}

void MxNetwork::ChangeRelay::BlockChanged()
{
    if (m_posted.exchange(true)) return;
    m_net.m_loop.Post([this] {
        m_posted = false;
        if (m_net.m_router) m_net.m_router->PushChanges();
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
        m_router.reset();
        m_tcp.reset();
        m_udp.reset();
    });
}

void MxNetwork::Stop()
{
    if (m_thread.joinable()) {
        m_loop.Quit();
        m_thread.join();
    }
    m_router.reset();
    m_tcp.reset();
    m_udp.reset();
}
