#pragma once
// Test clients of mxweb: the real mxweb process in a test's board root, a blocking
// HTTP/1.1 client and a WebSocket client, on the loopback address of the test's own
// network namespace.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <functional>
#include <string>

constexpr int kMxWebTestPort = 8080;

class MxWebProcess {
public:
    ~MxWebProcess();
    // Starts mxweb for the board root (pages: the page folder, empty for the
    // default) and waits until it answers with the unit running. The root's
    // setup.ini needs web/port.
    bool Start(const std::string& root, const QString& pages = QString());
    void Stop();
    // Everything mxweb printed so far (what it wrote in the last moment included).
    QByteArray Output();

private:
    QProcess m_proc;
    QByteArray m_output;
};

struct MxHttpReply {
    int status = 0;  // 0: no answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray Header(const QByteArray& name) const;
    QJsonObject Json() const;
};

// One request on a new connection. Headers are "Name: value" lines without CR LF.
// A change (PUT, POST) gets X-Mx-Request and the JSON content type unless
// plain is true or headers name them.
MxHttpReply MxHttp(const QByteArray& method, const QByteArray& path, const QByteArray& body = QByteArray(),
                   const QList<QByteArray>& headers = {}, bool plain = false);

// The raw answer to raw request bytes (for requests a client would not send).
QByteArray MxHttpRaw(const QByteArray& request, int timeoutMs = 5000);

class MxWebSocket {
public:
    ~MxWebSocket();
    // Opens /api/events; false when the handshake is refused.
    bool Open(const QList<QByteArray>& headers = {});
    // The next text message as JSON, empty when none arrived within timeoutMs.
    QJsonObject Next(int timeoutMs);
    // Messages until one holds key with value (compared as JSON); the merged state
    // is kept in State().
    bool WaitFor(const QString& key, const QJsonValue& value, int timeoutMs);
    // Messages until holds(merged state) is true.
    bool WaitUntil(const std::function<bool(const QJsonObject&)>& holds, int timeoutMs);
    // Messages until mxweb closes the socket; false when it is still open at the end.
    bool WaitClosed(int timeoutMs);
    const QJsonObject& State() const { return m_state; }

private:
    int m_fd = -1;
    bool m_closed = false;  // the stream ended (or failed)
    QByteArray m_buf;
    QJsonObject m_state;
};
