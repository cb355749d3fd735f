/*
 * Accepts TCP connections on each port opened with Listen and holds the connection caps over all
 * of them. A connection that passes the caps goes to the port's serve function. Each MxWebConn
 * enters the shared list when built and leaves it when destroyed, so the counts follow object
 * lifetime. Eviction takes a connection out of the counts at once, while its list entry stays
 * until destruction.
 */
#include "mxweblistener.h"

#include <cstdio>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

MxWebConn::MxWebConn(MxWebListener& listener, std::string address, bool perAddress)
    : m_listener(listener), m_address(std::move(address)), m_perAddress(perAddress)
{
    m_listener.Enter(this);
}

MxWebConn::~MxWebConn()
{
    m_listener.Leave(this);
}

bool MxWebListener::Listen(int port, Serve serve)
{
    // The pending accept and the retry timer keep a reference to this Port, so it must live in a
    // list, whose elements do not move when another port is added.
    Port& p = m_ports.emplace_back(m_io, std::move(serve));
    boost::system::error_code ec;
    const tcp::endpoint at(tcp::v4(), static_cast<unsigned short>(port));
    p.acceptor.open(at.protocol(), ec);
    if (!ec) p.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) p.acceptor.bind(at, ec);
    if (!ec) p.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::printf("mxweb: port %d: %s\n", port, ec.message().c_str());
        std::fflush(stdout);
        m_ports.pop_back();
        return false;
    }
    Accept(p);
    return true;
}

void MxWebListener::Close()
{
    boost::system::error_code ec;
    for (Port& p : m_ports) {
        p.acceptor.close(ec);
        p.retry.cancel();
    }
    for (MxWebConn* c : m_conns)
        if (!c->m_evicted) Evict(c);
}

void MxWebListener::Accept(Port& port)
{
    port.acceptor.async_accept([this, &port](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !port.acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors: the pending connection waits in the backlog.
            port.retry.expires_after(std::chrono::milliseconds(100));
            port.retry.async_wait([this, &port](boost::system::error_code e) {
                if (!e) Accept(port);
            });
            return;
        }
        Accepted(port, std::move(socket));
        Accept(port);
    });
}

void MxWebListener::Accepted(Port& port, tcp::socket socket)
{
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    const std::string address = peer.address().to_string();
    const auto same = m_perAddress.find(address);
    // At 32 connections from one address, closing an idle one of them also lowers the total, so
    // 512 becomes 511 and the second test passes without closing another.
    if ((same != m_perAddress.end() && same->second >= kMaxPerAddress && !MakeRoom(&address)) ||
        (m_count >= kMaxConnections && !MakeRoom(nullptr)))
        return;  // refused: the socket closes here
    socket.set_option(tcp::no_delay(true), ec);
    port.serve(std::move(socket), address);
}

bool MxWebListener::MakeRoom(const std::string* address)
{
    for (MxWebConn* c : m_conns)
        if (!c->m_evicted && c->Idle() && (!address || c->Address() == *address)) {
            Evict(c);
            return true;
        }
    return false;
}

void MxWebListener::Evict(MxWebConn* conn)
{
    // The flag tells Leave that the counts are already lowered; without it they would drop twice.
    conn->m_evicted = true;
    Uncount(conn);
    conn->Evict();
}

void MxWebListener::Enter(MxWebConn* conn)
{
    // The stored iterator lets Leave erase without a search.
    conn->m_entry = m_conns.insert(m_conns.end(), conn);
    ++m_count;
    if (conn->m_perAddress) ++m_perAddress[conn->Address()];
}

void MxWebListener::Leave(MxWebConn* conn)
{
    m_conns.erase(conn->m_entry);
    if (!conn->m_evicted) Uncount(conn);
}

void MxWebListener::Uncount(MxWebConn* conn)
{
    --m_count;
    if (conn->m_perAddress && --m_perAddress[conn->Address()] == 0) m_perAddress.erase(conn->Address());
}
