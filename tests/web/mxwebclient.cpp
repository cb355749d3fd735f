/*
 * Runs the real mxweb as a child process and talks to it over loopback with blocking sockets, so a
 * test needs no event loop for its requests. Plain requests open a connection, send everything,
 * read until the answer is whole and close again; the parsed reply is built on that raw exchange.
 * The WebSocket side keeps its connection and a byte buffer, cuts frames out of the buffer one by
 * one and merges each JSON message into a state that the waiting calls test. Start has to succeed
 * before requests can be answered, and Open before messages are read.
 */
#include "mxwebclient.h"
#include "mxretry.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Every call below goes through mxretry.h: a SIGCHLD of the unit or mxweb ending is
// no end of a stream.

namespace {

// The caller owns the returned descriptor and must close it; -1 means there is nothing to close.
int Connect()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kMxWebTestPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (MxConnectRetry(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const QByteArray& bytes)
{
    int done = 0;
    while (done < bytes.size()) {
        // A send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL
        // turns a connection closed by mxweb into an error return; without it SIGPIPE would end
        // the test process.
        const ssize_t n = MxSendRetry(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += int(n);
    }
    return true;
}

// Deadline leaves the connection usable for a later read, while End is final; Next relies on the
// difference to set m_closed.
enum class Read { Some, Deadline, End };

// Reads what arrives into buf: Some, or Deadline when nothing came in time, or End
// when the stream ended (or failed).
Read ReadMore(int fd, QByteArray* buf, QElapsedTimer& t, int timeoutMs)
{
    // The clock belongs to the caller and runs across calls, so timeoutMs limits a whole series of
    // reads. With 5000 allowed and 4200 elapsed, poll waits 800 at most.
    const int left = timeoutMs - int(t.elapsed());
    if (left <= 0) return Read::Deadline;
    pollfd p = {fd, POLLIN, 0};
    const int r = MxPollRetry(&p, 1, left);
    if (r == 0) return Read::Deadline;
    if (r < 0) return Read::End;
    char chunk[65536];
    const ssize_t n = MxRecvRetry(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return Read::End;
    buf->append(chunk, int(n));
    return Read::Some;
}

} // namespace

// ---------------------------------------------------------------- the process

MxWebProcess::~MxWebProcess()
{
    Stop();
}

bool MxWebProcess::Start(const std::string& root, const QString& pages)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", QString::fromStdString(root));
    m_proc.setProcessEnvironment(env);
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args;
    if (!pages.isEmpty()) args << "--pages" << pages;
    m_proc.start(MX_TEST_WEB_BIN, args);
    if (!m_proc.waitForStarted(10000)) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        // A process that has already exited, for example over a bad setup, fails at once instead
        // of using up the 30 seconds.
        if (m_proc.state() != QProcess::Running) return false;
        // Up once it answers and sees the unit running.
        const MxHttpReply r = MxHttp("GET", "/api/state");
        if (r.status == 200 && r.Json().value("running").toBool()) return true;
        QThread::msleep(20);
    }
    return false;
}

void MxWebProcess::Stop()
{
    // Makes a second call harmless: the destructor calls Stop again after a test has done so
    // itself.
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.terminate();
    // The polite request gets ten seconds before the kill; the wait after it lets QProcess collect
    // the ended child.
    if (!m_proc.waitForFinished(10000)) m_proc.kill();
    m_proc.waitForFinished(5000);
}

QByteArray MxWebProcess::Output()
{
    // Without an event loop QProcess reads the pipe only while it waits: take what
    // is there until it has been quiet a moment.
    QElapsedTimer t;
    t.start();
    while (m_proc.state() == QProcess::Running && t.elapsed() < 2000 && m_proc.waitForReadyRead(50))
        m_output += m_proc.readAll();
    // Takes what is left in the pipe, also after the process has ended. m_output keeps growing, so
    // a later call returns the earlier text too.
    m_output += m_proc.readAll();
    return m_output;
}

// ---------------------------------------------------------------- HTTP

QByteArray MxHttpReply::Header(const QByteArray& name) const
{
    // Names compare without regard to case and the first match wins. A missing header and an empty
    // one look the same to the caller.
    for (const auto& h : headers)
        if (h.first.toLower() == name.toLower()) return h.second;
    return QByteArray();
}

QJsonObject MxHttpReply::Json() const
{
    return QJsonDocument::fromJson(body).object();
}

// On a timeout or an early end the bytes received so far are returned, so an answer may be
// partial; empty means no connection or no answer.
QByteArray MxHttpRaw(const QByteArray& request, int timeoutMs)
{
    const int fd = Connect();
    if (fd < 0) return QByteArray();
    QByteArray got;
    if (SendAll(fd, request)) {
        QElapsedTimer t;
        t.start();
        // Until the whole answer: its headers and Content-Length bytes.
        for (;;) {
            const int end = got.indexOf("\r\n\r\n");
            if (end >= 0) {
                const int at = got.toLower().indexOf("content-length:");
                // The name with its colon is 15 characters, so "Content-Length: 12" yields 12;
                // with end at 100 the answer is whole at 116 bytes. The test against end keeps the
                // same words in a body from counting. Without the header the length is 0.
                const int length = at >= 0 && at < end ? got.mid(at + 15, got.indexOf("\r\n", at) - at - 15).trimmed().toInt() : 0;
                if (got.size() >= end + 4 + length) break;
            }
            if (ReadMore(fd, &got, t, timeoutMs) != Read::Some) break;
        }
    }
    close(fd);
    return got;
}

MxHttpReply MxHttp(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                   const QList<QByteArray>& headers, bool plain)
{
    QByteArray req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kMxWebTestPort) +
                     "\r\nConnection: close\r\n";
    bool named = false;
    for (const QByteArray& h : headers) {
        req += h + "\r\n";
        // Either header given by the caller holds back both defaults, so a test can send just one
        // of the two.
        named |= h.toLower().startsWith("x-mx-request") || h.toLower().startsWith("content-type");
    }
    if ((method == "PUT" || method == "POST") && !plain && !named)
        req += "X-Mx-Request: 1\r\nContent-Type: application/json\r\n";
    req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray raw = MxHttpRaw(req, 20000);
    MxHttpReply r;
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0) return r;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    // "HTTP/1.1 200 OK" gives 200; value() returns an empty item for a missing part, which leaves
    // the status 0.
    r.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Splitting at LF leaves a CR at each line's end, which trimmed() removes.
        if (colon > 0) r.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    r.body = raw.mid(end + 4);
    return r;
}

// ---------------------------------------------------------------- WebSocket

MxWebSocket::~MxWebSocket()
{
    if (m_fd >= 0) close(m_fd);
}

bool MxWebSocket::Open(const QList<QByteArray>& headers)
{
    m_fd = Connect();
    if (m_fd < 0) return false;
    QByteArray req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kMxWebTestPort) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    for (const QByteArray& h : headers) req += h + "\r\n";
    req += "\r\n";
    if (!SendAll(m_fd, req)) return false;
    QElapsedTimer t;
    t.start();
    while (!m_buf.contains("\r\n\r\n"))
        if (ReadMore(m_fd, &m_buf, t, 10000) != Read::Some) return false;
    const int end = m_buf.indexOf("\r\n\r\n");
    const bool ok = m_buf.startsWith("HTTP/1.1 101");
    // Only the handshake is removed: frames that arrived in the same read stay in the buffer for
    // Next.
    m_buf.remove(0, end + 4);
    return ok;
}

QJsonObject MxWebSocket::Next(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (m_buf.size() >= 2) {
            const int opcode = uchar(m_buf[0]) & 0x0F;
            // Lengths up to 125 stand in these seven bits; 126 announces two more length bytes and
            // 127 eight, high byte first. Bytes 81 7E 01 2C give 1 * 256 + 44 = 300 with the
            // payload at offset 4, so 304 bytes must be there.
            qint64 n = uchar(m_buf[1]) & 0x7F;
            int off = 2;
            if (n == 126 && m_buf.size() >= 4) {
                n = (uchar(m_buf[2]) << 8) | uchar(m_buf[3]);
                off = 4;
            } else if (n == 127 && m_buf.size() >= 10) {
                n = 0;
                for (int i = 2; i < 10; ++i) n = (n << 8) | uchar(m_buf[i]);
                off = 10;
            } else if (n >= 126) {
                // The longer length has not fully arrived; -1 sends the loop on to read more.
                off = -1;
            }
            if (off > 0 && m_buf.size() >= off + n) {
                const QByteArray payload = m_buf.mid(off, int(n));
                m_buf.remove(0, off + int(n));
                if (opcode == 1) {
                    const QJsonObject o = QJsonDocument::fromJson(payload).object();
                    // Merges by top-level key: a new value replaces the old one whole, and keys
                    // the message does not name stay.
                    for (auto it = o.begin(); it != o.end(); ++it) m_state[it.key()] = it.value();
                    return o;
                }
                if (opcode == 8) {
                    // mxweb closes the page: the rest of the closing handshake is
                    // no business of the tests.
                    m_closed = true;
                    return QJsonObject();
                }
                if (opcode == 9 && payload.size() < 126) {
                    // A ping is answered as a browser answers it (a client's frame is
                    // masked; a zero mask leaves the payload as it is).
                    QByteArray pong("\x8A", 1);
                    // The high bit marks the frame as masked and the rest is the length, which
                    // fits because of the limit of 125.
                    pong += char(0x80 | payload.size());
                    pong += QByteArray(4, '\0') + payload;
                    SendAll(m_fd, pong);
                }
                continue;
            }
        }
        // Reached only when the buffer holds no whole frame. The clock is not restarted, so pings
        // do not lengthen the wait.
        const Read r = ReadMore(m_fd, &m_buf, t, timeoutMs);
        if (r == Read::End) m_closed = true;
        if (r != Read::Some) return QJsonObject();
    }
}

bool MxWebSocket::WaitFor(const QString& key, const QJsonValue& value, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The value may have come with an earlier message and need not be sent again.
    if (m_state.value(key) == value) return true;
    while (t.elapsed() < timeoutMs) {
        const QJsonObject o = Next(timeoutMs - int(t.elapsed()));
        // Empty means timeout, a closed stream or a message without keys; each ends the wait.
        if (o.isEmpty()) return false;
        if (o.contains(key) && o.value(key) == value) return true;
    }
    return false;
}

bool MxWebSocket::WaitUntil(const std::function<bool(const QJsonObject&)>& holds, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!holds(m_state)) {
        // The time is tested first so that Next is not called once it has run out. The last
        // holds() decides on the state as it finally stands.
        if (t.elapsed() >= timeoutMs || Next(timeoutMs - int(t.elapsed())).isEmpty()) return holds(m_state);
    }
    return true;
}

bool MxWebSocket::WaitClosed(int timeoutMs)
{
    // Messages read while waiting are not returned, but Next still merges them into the state.
    QElapsedTimer t;
    t.start();
    while (!m_closed && t.elapsed() < timeoutMs) Next(timeoutMs - int(t.elapsed()));
    return m_closed;
}
