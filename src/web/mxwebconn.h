#pragma once
// What the transport (the listener, HTTP and WebSocket connections, all on the one
// event loop thread) and the application (MxWebServer) see of each other.

#include "mxwebreply.h"
#include "mxwebroutes.h"

#include <boost/beast/http/message.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

class MxWebListener;

// The server's decision on a request's header.
struct MxWebAdmission {
    enum Kind { Answer, Run, Upgrade };
    Kind kind = Answer;
    MxWebReply reply;                   // Answer
    bool head = false;                  // Answer: HEAD, the body is not sent
    const MxWebRoute* route = nullptr;  // Run
    MxWebCall call;                     // Run: as far as the header fills it
    std::string token;                  // Upgrade: the page's session cookie
};

// A WebSocket page as the server pushes to it (event loop thread only).
class MxWebPageLink {
public:
    virtual ~MxWebPageLink() = default;
    virtual void Push(const std::shared_ptr<const std::string>& text) = 0;
    // The closing frame, after what is queued.
    virtual void Close() = 0;
};

class MxWebApp {
public:
    virtual ~MxWebApp() = default;
    // tls: the request came over TLS.
    virtual MxWebAdmission Admit(const boost::beast::http::request_header<>& header, const std::string& address,
                                 bool tls) = 0;
    // Runs the admitted call; done gets the reply on the event loop thread.
    virtual void Run(const MxWebRoute& route, MxWebCall call, std::function<void(MxWebReply)> done) = 0;
    // A page whose WebSocket is open; Leave with the id it got when it closes.
    virtual uint64_t Join(std::weak_ptr<MxWebPageLink> page, const std::string& token, const std::string& address) = 0;
    virtual void Leave(uint64_t id) = 0;
};

// One open connection, known to the listener for its caps (event loop thread only).
class MxWebConn {
public:
    // perAddress: counted against the cap per address (pages have a cap of their own).
    MxWebConn(MxWebListener& listener, std::string address, bool perAddress = true);
    virtual ~MxWebConn();
    MxWebConn(const MxWebConn&) = delete;
    MxWebConn& operator=(const MxWebConn&) = delete;

    // Closes the connection now (it goes once its pending operations end).
    virtual void Evict() = 0;
    // Waiting for a request or still reading its header: what may be closed to make room.
    bool Idle() const { return m_idle; }
    const std::string& Address() const { return m_address; }

protected:
    void SetIdle(bool idle) { m_idle = idle; }
    MxWebListener& Listener() { return m_listener; }

private:
    friend class MxWebListener;
    MxWebListener& m_listener;
    std::string m_address;
    bool m_perAddress;
    bool m_idle = true;
    bool m_evicted = false;
    std::list<MxWebConn*>::iterator m_entry;
};
