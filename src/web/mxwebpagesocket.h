#pragma once
// One page's WebSocket (/api/events): the server's pushes wait in a queue of at most
// kMaxQueued messages or kMaxQueuedBytes (behind a kernel send buffer of kSendBuffer);
// a page that falls further behind (it stopped reading) is dropped at once, and
// reconnects to get the whole state again. What the
// page sends is read and dropped; the stream answers its pings and pings a quiet
// page, closing it after kIdleSecs without a sign of life.

#include "mxwebconn.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <list>
#include <memory>

template <class Stream>
class MxWebPageSocket : public MxWebConn, public MxWebPageLink, public std::enable_shared_from_this<MxWebPageSocket<Stream>> {
public:
    static constexpr size_t kMaxQueued = 64;
    static constexpr size_t kMaxQueuedBytes = 1 << 20;
    static constexpr int kIdleSecs = 30;
    static constexpr int kSendBuffer = 32 * 1024;

    MxWebPageSocket(MxWebListener& listener, MxWebApp& app, Stream stream, const std::string& address);
    ~MxWebPageSocket() override;

    // The upgrade request (a client sends nothing more before the answer).
    void Accept(boost::beast::http::request<boost::beast::http::empty_body> request, const std::string& token);
    void Push(const std::shared_ptr<const std::string>& text) override;
    void Close() override;
    void Evict() override;

private:
    void Read();
    void WriteNext();
    // Behind beyond the cap: dropped, not waited for.
    void Drop();
    void End();

    MxWebApp& m_app;
    boost::beast::websocket::stream<Stream> m_ws;
    // What the page sends is dropped: read in small pieces into this rather than
    // whole into a buffer that grows (a page holds it for as long as it is open).
    char m_discard[128] = {};
    // A list, not a deque: nothing allocated while it is empty, as it mostly is.
    std::list<std::shared_ptr<const std::string>> m_queue;
    size_t m_queuedBytes = 0;
    uint64_t m_id = 0;
    bool m_joined = false;
    bool m_writing = false;
    bool m_closing = false;
    bool m_ended = false;
};
