/*
 * Builds, checks and cuts SW-P-08 frames over a blocking descriptor. Received bytes collect in one
 * buffer: Next cuts a piece off its front and calls Fill for more only while no whole piece is
 * there. Bytes after a piece, or a part left by a timeout, stay for the next call, so pieces come
 * out in wire order.
 */
#include "swp08client.h"
#include "mxretry.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray HexOf(const QByteArray& bytes)
{
    return bytes.toHex(' ').toUpper();
}

QByteArray Framed(const QByteArray& data)
{
    // Count and checksum go in before stuffing, so doubled DLEs count once. For 01 00 00 04 the
    // count is 04, the sum 09 and the checksum F7, bringing the total to 0 modulo 256.
    QByteArray body = data;
    body += char(data.size());
    int sum = 0;
    for (char c : body) sum += uint8_t(c);
    body += char(-sum & 0xFF);
    return "\x10\x02" + body.replace("\x10", "\x10\x10") + "\x10\x03";
}

QByteArray DataOf(const QByteArray& frame)
{
    if (!frame.startsWith("\x10\x02") || !frame.endsWith("\x10\x03")) return {};
    QByteArray body;
    const QByteArray stuffed = frame.mid(2, frame.size() - 4);
    for (int i = 0; i < stuffed.size(); ++i) {
        body += stuffed[i];
        if (stuffed[i] == '\x10') ++i;  // the pair's second DLE
    }
    int sum = 0;
    for (char c : body) sum += uint8_t(c);
    // At least one data byte must precede the count and checksum.
    if (body.size() < 3 || uint8_t(body[body.size() - 2]) != body.size() - 2 || (sum & 0xFF) != 0) return {};
    return body.left(body.size() - 2);
}

Swp08Client::~Swp08Client()
{
    if (m_fd >= 0 && m_own) ::close(m_fd);
}

bool Swp08Client::Connect(int port, const char* source)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    if (source) {
        // The port stays 0, so the kernel picks a free one.
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return false;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return MxConnectRetry(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void Swp08Client::Send(const QByteArray& bytes)
{
    int off = 0;
    while (m_fd >= 0 && off < bytes.size()) {
        // send() works on sockets only, so a borrowed line is written with write().
        const ssize_t n = m_own ? MxSendRetry(m_fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL)
                                : MxWriteRetry(m_fd, bytes.constData() + off, size_t(bytes.size() - off));
        if (n <= 0) return;
        off += int(n);
    }
}

bool Swp08Client::Fill(int timeoutMs)
{
    pollfd p = {m_fd, POLLIN, 0};
    if (MxPollRetry(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    const ssize_t n = MxReadRetry(m_fd, buf, sizeof buf);
    if (n <= 0) return false;
    m_buf.append(buf, int(n));
    return true;
}

QByteArray Swp08Client::Next(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        int end = 0;
        if (m_buf.startsWith("\x10\x06") || m_buf.startsWith("\x10\x15")) {
            end = 2;
        } else if (m_buf.startsWith("\x10\x02")) {
            // Pairs are stepped over whole, so in 10 10 03 the 03 is data and does not end the
            // frame.
            for (int i = 2; i + 1 < m_buf.size(); ++i) {
                if (m_buf[i] != '\x10') continue;
                if (m_buf[i + 1] == '\x03') {
                    end = i + 2;
                    break;
                }
                ++i;  // a stuffed DLE
            }
        } else if (!m_buf.isEmpty() && !(m_buf.size() == 1 && m_buf[0] == '\x10')) {
            // A lone DLE is held back, since the byte after it decides what it begins.
            end = 1;
        }
        if (end > 0) {
            const QByteArray piece = m_buf.left(end);
            m_buf.remove(0, end);
            if (m_acking && piece.startsWith("\x10\x02")) Send("\x10\x06");
            return piece;
        }
        // The limit covers the whole piece, not each read.
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0 || !Fill(int(left))) return {};
    }
}

QByteArray Swp08Client::NextBytes(int size, int timeoutMs)
{
    QByteArray got;
    while (got.size() < size) {
        // Pieces are never split, so the result can exceed size; each one gets the full timeout.
        const QByteArray piece = Next(timeoutMs);
        if (piece.isEmpty()) break;
        got += piece;
    }
    return got;
}
