#pragma once
// Accepts connections and keeps the caps: at most kMaxPerAddress from one address
// (WebSocket pages aside: they have their own cap) and kMaxConnections in all. A connection over a cap makes room by closing the
// oldest idle one (of that address, else of all), so a new operator always gets in
// however many idle or slow connections others hold; when none is idle it is refused.

#include "mxwebconn.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <list>
#include <map>
#include <string>

class MxWebListener {
public:
    static constexpr size_t kMaxConnections = 512;
    static constexpr size_t kMaxPerAddress = 32;

    using Serve = std::function<void(boost::asio::ip::tcp::socket, const std::string& address)>;
    explicit MxWebListener(boost::asio::io_context& io) : m_io(io) {}

    // Listens on port on every IPv4 address, each connection to serve; false when
    // it cannot. The caps hold for all ports together.
    bool Listen(int port, Serve serve);
    void Close();

    size_t Open() const { return m_count; }

private:
    friend class MxWebConn;
    void Enter(MxWebConn* conn);
    void Leave(MxWebConn* conn);

    struct Port {
        Port(boost::asio::io_context& io, Serve s) : acceptor(io), retry(io), serve(std::move(s)) {}
        boost::asio::ip::tcp::acceptor acceptor;
        boost::asio::steady_timer retry;  // after accept failed (no descriptor left)
        Serve serve;
    };
    void Accept(Port& port);
    void Accepted(Port& port, boost::asio::ip::tcp::socket socket);
    // Closes the oldest idle connection (of address when given); false when none is idle.
    bool MakeRoom(const std::string* address);
    void Evict(MxWebConn* conn);
    void Uncount(MxWebConn* conn);

    boost::asio::io_context& m_io;
    std::list<Port> m_ports;
    std::list<MxWebConn*> m_conns;  // oldest first
    std::map<std::string, size_t> m_perAddress;
    size_t m_count = 0;  // not evicted
};
