/*
 * Feeds pushed texts to one page over a WebSocket, one write at a time. Accept finishes the
 * handshake, joins the app and starts the read loop; Push and Close only change the queue or a
 * flag and leave the sending to WriteNext, which runs again after each finished write. Pending
 * handlers hold shared pointers to the socket, so it lives while an operation is outstanding. A
 * failed handshake, read or write leads to End, which leaves the app at most once.
 */
#include "mxwebpagesocket.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using std::chrono::seconds;

template <class Stream>
MxWebPageSocket<Stream>::MxWebPageSocket(MxWebListener& listener, MxWebApp& app, Stream stream,
                                         const std::string& address)
    : MxWebConn(listener, address, false), m_app(app), m_ws(std::move(stream))
{
    SetIdle(false);
    // A fixed send buffer: the kernel's share of a page's backlog stays small and
    // known (left alone, it grows to megabytes for a page that stopped reading).
    beast::error_code ec;
    beast::get_lowest_layer(m_ws).socket().set_option(asio::socket_base::send_buffer_size(kSendBuffer), ec);
}

template <class Stream>
MxWebPageSocket<Stream>::~MxWebPageSocket()
{
    End();
}

template <class Stream>
void MxWebPageSocket<Stream>::Accept(beast::http::request<beast::http::empty_body> request, const std::string& token)
{
    websocket::stream_base::timeout t;
    t.handshake_timeout = seconds(10);
    t.idle_timeout = seconds(kIdleSecs);
    t.keep_alive_pings = true;
    m_ws.set_option(t);
    m_ws.auto_fragment(false);
    m_ws.read_message_max(64 * 1024);
    m_ws.async_accept(request, [self = this->shared_from_this(), token](beast::error_code ec) {
        if (ec) return self->End();
        self->m_ws.text(true);
        // Joined only after the handshake, so no push can arrive before the stream can write.
        // m_joined tells End that there is an id to give back.
        self->m_id = self->m_app.Join(self, token, self->Address());
        self->m_joined = true;
        self->Read();
    });
}

template <class Stream>
void MxWebPageSocket<Stream>::Read()
{
    // Beast answers pings and close frames inside a read, so one must stay pending; it is also
    // where a socket closed by Evict or Drop shows up as an error and reaches End.
    m_ws.async_read_some(asio::buffer(m_discard), [self = this->shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->End();
        self->Read();
    });
}

template <class Stream>
void MxWebPageSocket<Stream>::Push(const std::shared_ptr<const std::string>& text)
{
    if (m_closing || m_ended) return;
    // The text being written still counts, as it leaves the queue only when its write is done.
    // With 1,000,000 bytes queued, a text of 48,576 still fits and one of 48,577 drops the page.
    if (m_queue.size() >= kMaxQueued || m_queuedBytes + text->size() > kMaxQueuedBytes) {
        Drop();
        return;
    }
    m_queue.push_back(text);
    m_queuedBytes += text->size();
    WriteNext();
}

template <class Stream>
void MxWebPageSocket<Stream>::Close()
{
    if (m_closing || m_ended) return;
    m_closing = true;
    WriteNext();
}

template <class Stream>
void MxWebPageSocket<Stream>::Evict()
{
    beast::get_lowest_layer(m_ws).close();
}

template <class Stream>
void MxWebPageSocket<Stream>::Drop()
{
    // Reset rather than closed: what the kernel still holds for the page goes at once.
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(m_ws).socket();
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
}

template <class Stream>
void MxWebPageSocket<Stream>::WriteNext()
{
    if (m_writing || m_ended) return;
    if (m_queue.empty()) {
        if (!m_closing) return;
        // Never cleared after this, so no write can follow the close.
        m_writing = true;
        m_ws.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {
            self->Evict();
        });
        return;
    }
    m_writing = true;
    // The buffer only points into the front text, so that entry must stay queued until the handler
    // runs.
    m_ws.async_write(asio::buffer(*m_queue.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
        self->m_writing = false;
        self->m_queuedBytes -= self->m_queue.front()->size();
        self->m_queue.pop_front();
        if (ec) return self->End();
        self->WriteNext();
    });
}

template <class Stream>
void MxWebPageSocket<Stream>::End()
{
    if (m_ended) return;
    m_ended = true;
    if (m_joined) m_app.Leave(m_id);
    beast::error_code ec;
    beast::get_lowest_layer(m_ws).socket().close(ec);
}

template class MxWebPageSocket<beast::tcp_stream>;
template class MxWebPageSocket<beast::ssl_stream<beast::tcp_stream>>;
