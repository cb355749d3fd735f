#include "mxnetwork.h"
#include "qmxtcp.h"
#include "qmxudp.h"

#include "core/qmxcomm.h"

#include <pthread.h>

namespace {
constexpr uint16_t kTcpPort = 5000;
}

MxNetwork::MxNetwork()
{
    const int tcpClients = g_mxComm ? g_mxComm->TcpClients() : MX_TCP_CLIENTS_DEFAULT;
    m_udp.reset(new QMxUdp(m_loop));
    m_tcp.reset(new QMxTcp(m_loop, kTcpPort, tcpClients));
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
    m_tcp.reset();
    m_udp.reset();
}
