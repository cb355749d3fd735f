#pragma once
// One HTTP connection: reads a request (waiting at most kIdleSecs for it to begin,
// kHeaderSecs for its header, kBodySecs for its body), has the server admit and run
// it, writes the answer (kWriteSecs), and reads the next one; one request at a time,
// so what it holds for its peer is one answer at most. An upgrade to /api/events
// hands the connection to a WebSocket page. Stream: plain TCP or TLS over it.

#include "mxwebconn.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/message.hpp>
#include <memory>
#include <optional>

template <class Stream>
class MxWebHttp : public MxWebConn, public std::enable_shared_from_this<MxWebHttp<Stream>> {
public:
    static constexpr int kIdleSecs = 30;
    static constexpr int kHeaderSecs = 10;
    static constexpr int kBodySecs = 30;
    static constexpr int kWriteSecs = 30;
    static constexpr size_t kMaxHeader = 8 * 1024;
    static constexpr size_t kFirstRead = 1024;

    MxWebHttp(MxWebListener& listener, MxWebApp& app, Stream stream, const std::string& address);
    void Start();
    void Evict() override;

private:
    void AwaitRequest();
    void ReadHeader();
    void OnHeader();
    void ReadBody(const MxWebRoute& route, MxWebCall call);
    void ReadBodyAfterHeader(const MxWebRoute& route, MxWebCall call);
    void TooLarge(size_t cap);
    void Upgrade(const std::string& token);
    void Write(const MxWebReply& reply, bool head, bool close);
    // After an answer that closes: the peer's last bytes read, then closed.
    void Finish();
    void Drain();
    void Close();

    MxWebApp& m_app;
    Stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> m_header;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_body;
    std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> m_reply;
};
