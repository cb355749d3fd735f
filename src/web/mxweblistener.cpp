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

MxWebListener::MxWebListener(asio::io_context& io, Serve serve)
    : m_io(io), m_acceptor(io), m_retry(io), m_serve(std::move(serve))
{
}

bool MxWebListener::Listen(int port)
{
    boost::system::error_code ec;
    const tcp::endpoint at(tcp::v4(), static_cast<unsigned short>(port));
    m_acceptor.open(at.protocol(), ec);
    if (!ec) m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) m_acceptor.bind(at, ec);
    if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::printf("mxweb: port %d: %s\n", port, ec.message().c_str());
        std::fflush(stdout);
        m_acceptor.close(ec);
        return false;
    }
    Accept();
    return true;
}

void MxWebListener::Close()
{
    boost::system::error_code ec;
    m_acceptor.close(ec);
    m_retry.cancel();
    for (MxWebConn* c : m_conns)
        if (!c->m_evicted) Evict(c);
}

void MxWebListener::Accept()
{
    m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors: the pending connection waits in the backlog.
            m_retry.expires_after(std::chrono::milliseconds(100));
            m_retry.async_wait([this](boost::system::error_code e) {
                if (!e) Accept();
            });
            return;
        }
        Accepted(std::move(socket));
        Accept();
    });
}

void MxWebListener::Accepted(tcp::socket socket)
{
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    const std::string address = peer.address().to_string();
    const auto same = m_perAddress.find(address);
    if ((same != m_perAddress.end() && same->second >= kMaxPerAddress && !MakeRoom(&address)) ||
        (m_count >= kMaxConnections && !MakeRoom(nullptr)))
        return;  // refused: the socket closes here
    socket.set_option(tcp::no_delay(true), ec);
    m_serve(std::move(socket), address);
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
    conn->m_evicted = true;
    Uncount(conn);
    conn->Evict();
}

void MxWebListener::Enter(MxWebConn* conn)
{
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
