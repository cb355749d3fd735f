/*
 * Runs one connection as a chain of asynchronous steps: a TLS handshake where there is one, the
 * header, then admission by the app, which leads to an immediate answer, a WebSocket page, or a
 * body read followed by the route's run. An answer either loops back to waiting for the next
 * request or closes. The pending handlers hold a shared_ptr to the connection, which keeps it
 * alive between steps, so it must be owned by a shared_ptr before Start. The parsers serve a
 * single request, while m_buffer lives on and carries bytes already received into the next one.
 */
#include "mxwebhttp.h"

#include "mxwebpagesocket.h"

#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using std::chrono::seconds;

namespace {

// True for whatever is not a plain tcp_stream. It is used in if constexpr because tcp_stream has
// no async_handshake or async_shutdown, so those branches must not be compiled for it.
template <class S>
constexpr bool kTls = !std::is_same<S, beast::tcp_stream>::value;

// The answer's headers: those of every answer, then the reply's own lines.
void SetHeaders(http::response<http::string_body>& res, const MxWebReply& reply)
{
    res.set(http::field::content_type, reply.contentType);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    // The reply's lines are separated by CRLF and the last may lack it. "Set-Cookie: a=1\r\nX: 2"
    // gives end 15 and the next start 17, then end 21, and 23 ends the loop. A line without a
    // colon is skipped.
    size_t at = 0;
    while (at < reply.headers.size()) {
        size_t end = reply.headers.find("\r\n", at);
        if (end == std::string::npos) end = reply.headers.size();
        const std::string line = reply.headers.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const size_t value = line.find_first_not_of(' ', colon + 1);
            // Several Set-Cookie lines stay several.
            res.insert(line.substr(0, colon), value == std::string::npos ? std::string() : line.substr(value));
        }
        at = end + 2;
    }
}

} // namespace

template <class Stream>
MxWebHttp<Stream>::MxWebHttp(MxWebListener& listener, MxWebApp& app, Stream stream, const std::string& address)
    : MxWebConn(listener, address), m_app(app), m_stream(std::move(stream))
{
}

template <class Stream>
void MxWebHttp<Stream>::Start()
{
    // The handshake has the same time as a header. When it fails, no further step is started and
    // the handler's reference is dropped.
    if constexpr (kTls<Stream>) {
        beast::get_lowest_layer(m_stream).expires_after(seconds(kHeaderSecs));
        m_stream.async_handshake(asio::ssl::stream_base::server,
                                 [self = this->shared_from_this()](beast::error_code ec) {
                                     if (!ec) self->AwaitRequest();
                                 });
    } else {
        AwaitRequest();
    }
}

template <class Stream>
void MxWebHttp<Stream>::Evict()
{
    // Closing the socket makes a pending operation complete with an error; its handler then calls
    // Close, which finds the socket shut and returns.
    beast::get_lowest_layer(m_stream).close();
}

template <class Stream>
void MxWebHttp<Stream>::AwaitRequest()
{
    // The idle mark stays until OnHeader, so a connection whose header is still arriving counts as
    // idle too.
    SetIdle(true);
    if (m_buffer.size() > 0) {  // the next request came with the last one
        ReadHeader();
        return;
    }
    // The first bytes, then the header's own time: an idle connection and a slow
    // header are timed apart. A waiting connection holds only a small buffer.
    m_buffer.shrink_to_fit();
    beast::get_lowest_layer(m_stream).expires_after(seconds(kIdleSecs));
    m_stream.async_read_some(m_buffer.prepare(kFirstRead),
                             [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                                 if (ec) return self->Close();
                                 // prepare only lends writable space; without the commit the
                                 // header parser would not see these bytes.
                                 self->m_buffer.commit(n);
                                 self->ReadHeader();
                             });
}

template <class Stream>
void MxWebHttp<Stream>::ReadHeader()
{
    // A parser takes one message only, so each request gets a new one, with its limit set before
    // the read starts.
    m_header.emplace();
    m_header->header_limit(kMaxHeader);
    beast::get_lowest_layer(m_stream).expires_after(seconds(kHeaderSecs));
    http::async_read_header(m_stream, m_buffer, *m_header,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                // A header that is too large or malformed is answered and the
                                // connection closed, since where the next request would begin is
                                // unknown. After a timeout or a lost peer nobody is left to
                                // answer.
                                if (ec == http::error::header_limit)
                                    return self->Write(MxWebReply::Error(431, "the header is too large"), false, true);
                                if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                                    ec == asio::error::operation_aborted || ec == asio::error::eof ||
                                    ec == asio::error::connection_reset)
                                    return self->Close();
                                if (ec) return self->Write(MxWebReply::Error(400, "malformed request"), false, true);
                                self->OnHeader();
                            });
}

template <class Stream>
void MxWebHttp<Stream>::OnHeader()
{
    SetIdle(false);
    const auto& header = m_header->get();
    MxWebAdmission a = m_app.Admit(header.base(), Address(), kTls<Stream>);
    boost::system::error_code ec;
    // With the error_code overload a peer that has already gone yields port 0 instead of an
    // exception.
    a.call.port = boost::beast::get_lowest_layer(m_stream).socket().remote_endpoint(ec).port();
    switch (a.kind) {
    case MxWebAdmission::Answer:
        Write(a.reply, a.head, !header.keep_alive());
        break;
    case MxWebAdmission::Upgrade:
        Upgrade(a.token);
        break;
    case MxWebAdmission::Run:
        // The route travels on by reference through the body's handlers up to Run, so the
        // MxWebRoute must outlive the request; the call is moved along.
        ReadBody(*a.route, std::move(a.call));
        break;
    }
}

template <class Stream>
void MxWebHttp<Stream>::ReadBody(const MxWebRoute& route, MxWebCall call)
{
    // The string parser takes over the header already parsed and goes on from there with the body;
    // the emptied header parser is dropped.
    m_body.emplace(std::move(*m_header));
    m_header.reset();
    // The parser weighs a declared length against its limit only with the header.
    const auto declared = m_body->content_length();
    if (declared && *declared > route.cap) return TooLarge(route.cap);
    // A chunked body declares no length, so the cap acts on it during the read, as the body_limit
    // error. With a cap of 1000, a declared 1001 is refused before the read and 1000 passes.
    m_body->body_limit(route.cap);
    // Set once for both the 100 Continue and the body: ReadBodyAfterHeader does not renew it.
    beast::get_lowest_layer(m_stream).expires_after(seconds(kBodySecs));
    if (beast::iequals(m_body->get()[http::field::expect], "100-continue")) {
        // The client waits for this before it sends the body (curl does, for a restore).
        auto next = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        // async_write keeps only a reference to the message, so the handler holds next until the
        // write is done.
        http::async_write(m_stream, *next,
                          [self = this->shared_from_this(), next, &route, call = std::move(call)](beast::error_code ec,
                                                                                                size_t) mutable {
                              if (ec) return self->Close();
                              self->ReadBodyAfterHeader(route, std::move(call));
                          });
        return;
    }
    ReadBodyAfterHeader(route, std::move(call));
}

template <class Stream>
void MxWebHttp<Stream>::ReadBodyAfterHeader(const MxWebRoute& route, MxWebCall call)
{
    http::async_read(m_stream, m_buffer, *m_body,
                     [self = this->shared_from_this(), &route, call = std::move(call)](beast::error_code ec, size_t) mutable {
                         if (ec == http::error::body_limit) return self->TooLarge(route.cap);
                         if (ec) return self->Close();
                         // The body and the keep-alive flag are taken out before the run, because
                         // Write discards m_body before it sends.
                         call.text = std::move(self->m_body->get().body());
                         const bool close = !self->m_body->get().keep_alive();
                         // No read while it runs: the timer must not end the connection meanwhile.
                         beast::get_lowest_layer(self->m_stream).expires_never();
                         self->m_app.Run(route, std::move(call), [self, close](MxWebReply reply) {
                             self->Write(reply, false, close);
                         });
                     });
}

template <class Stream>
void MxWebHttp<Stream>::TooLarge(size_t cap)
{
    // Closes because the rest of the body is unread and would otherwise be taken for the next
    // request.
    Write(MxWebReply::Error(413, "the body holds at most " + std::to_string(cap) + " bytes"), false, true);
}

template <class Stream>
void MxWebHttp<Stream>::Upgrade(const std::string& token)
{
    // The header's deadline is still set and would otherwise go along with the stream. Once
    // m_stream is moved this object starts nothing more; the page gets the parsed request from
    // m_header, which must still be there.
    beast::get_lowest_layer(m_stream).expires_never();
    auto page = std::make_shared<MxWebPageSocket<Stream>>(Listener(), m_app, std::move(m_stream), Address());
    page->Accept(m_header->release(), token);
}

template <class Stream>
void MxWebHttp<Stream>::Write(const MxWebReply& reply, bool head, bool close)
{
    // Held as a member because async_write refers to it until its handler runs.
    m_reply = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    SetHeaders(*m_reply, reply);
    // A reply can force the close by carrying exactly this text in its headers, whatever the
    // caller passed.
    if (reply.headers.find("Connection: close") != std::string::npos) close = true;
    m_reply->keep_alive(!close);
    // Set from the reply even for a head answer: a body of 500 bytes is announced as 500 while
    // none of it is sent.
    m_reply->content_length(size_t(reply.body.size()));
    if (!head) m_reply->body().assign(reply.body.constData(), size_t(reply.body.size()));
    // Frees the request before a write that a slow peer may draw out. Callers pass close by value,
    // so nothing here still reads the parsers.
    m_body.reset();
    m_header.reset();
    beast::get_lowest_layer(m_stream).expires_after(seconds(kWriteSecs));
    http::async_write(m_stream, *m_reply, [self = this->shared_from_this(), close](beast::error_code ec, size_t) {
        self->m_reply.reset();
        if (ec) return self->Close();
        if (close) return self->Finish();
        self->AwaitRequest();
    });
}

template <class Stream>
void MxWebHttp<Stream>::Finish()
{
    if constexpr (kTls<Stream>) {
        Close();
    } else {
        // What the peer still sends is read and dropped until it closes: closed with
        // unread bytes, the socket would reset and the peer might lose the answer.
        beast::error_code ec;
        // Shutting only the sending side tells the peer that the answer is complete while its own
        // bytes can still be received.
        beast::get_lowest_layer(m_stream).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        // Drain does not renew this, so a peer that keeps sending is cut off after two seconds in
        // all.
        beast::get_lowest_layer(m_stream).expires_after(seconds(2));
        Drain();
    }
}

template <class Stream>
void MxWebHttp<Stream>::Drain()
{
    // The bytes read are never committed, so each round overwrites the same space and the buffer
    // does not grow.
    m_buffer.clear();
    m_stream.async_read_some(m_buffer.prepare(16 * 1024), [self = this->shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->Drain();
    });
}

template <class Stream>
void MxWebHttp<Stream>::Close()
{
    // Evict or an expired timer may already have closed the socket; then there is nothing left to
    // shut down.
    if (!beast::get_lowest_layer(m_stream).socket().is_open()) return;
    if constexpr (kTls<Stream>) {
        // Bounds the wait for the peer's part of the TLS shutdown. The socket is closed whatever
        // the result.
        beast::get_lowest_layer(m_stream).expires_after(seconds(2));
        m_stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {
            beast::get_lowest_layer(self->m_stream).close();
        });
    } else {
        beast::get_lowest_layer(m_stream).close();
    }
}

// The member definitions are in this source file, so only the stream types instantiated here link.
// Another type needs its own line, and kTls would treat it as TLS.
template class MxWebHttp<beast::tcp_stream>;
template class MxWebHttp<beast::ssl_stream<beast::tcp_stream>>;
