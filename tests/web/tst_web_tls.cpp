// mxweb with web/tls=1 against the real unit: HTTPS with the pair it made in the
// config folder (the client trusts that certificate and checks the name), the state,
// the login with a Secure cookie, a change, the WebSocket and its push over TLS; the
// HTTP port only sends requests to HTTPS, after the Host check.
#include "mxwebfixture.h"

#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtEndian>
#include <QtTest>

namespace {

// The same number stands as plain text in Request's default host, in kChange, in the expected
// Location values and in the WebSocket request, so a new port must be entered there too.
constexpr int kTlsPort = 8443;
const QByteArray kPassword = "40617293";

// One TLS connection to mxweb that trusts only the unit's own certificate.
class TlsClient {
public:
    // Blocks until the handshake is over or 10 s have passed. The address given to
    // connectToHostEncrypted is also the name the certificate is checked against, so the
    // certificate has to be valid for 127.0.0.1. After false, Errors() tells why.
    bool Connect(const QList<QSslCertificate>& trusted)
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        // Replaces the default list of authorities, so a certificate that the machine itself would
        // accept fails here unless it leads to one in trusted.
        c.setCaCertificates(trusted);
        c.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket.setSslConfiguration(c);
        m_socket.connectToHostEncrypted("127.0.0.1", kTlsPort);
        return m_socket.waitForEncrypted(10000);
    }
    QString Errors() const
    {
        QStringList out;
        for (const QSslError& e : m_socket.sslHandshakeErrors()) out << e.errorString();
        return out.join("; ") + " " + m_socket.errorString();
    }
    bool Send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        // write() only queues the bytes; no event loop runs during a test function, so the waiting
        // here is what pushes them out.
        while (m_socket.bytesToWrite() > 0)
            if (!m_socket.waitForBytesWritten(10000)) return false;
        return true;
    }
    // Reads until holds(what came) or timeoutMs.
    QByteArray ReadUntil(const std::function<bool(const QByteArray&)>& holds, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        // The condition is tested before any reading, so bytes left from an earlier call can meet
        // it at once. Nothing is removed from m_in; that is Take's part. After a timeout or a
        // closed connection the caller gets what came and must test it again.
        while (!holds(m_in) && t.elapsed() < timeoutMs) {
            // Bytes already decrypted raise no new readyRead, hence the look at bytesAvailable
            // first. The floor of 1 ms matters when time runs out between the two elapsed() calls:
            // a wait of -1 would never time out.
            if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - t.elapsed()))))
                if (m_socket.state() != QAbstractSocket::ConnectedState) break;
            m_in += m_socket.readAll();
        }
        return m_in;
    }
    // Bytes after the first n stay in m_in, so a frame that arrived together with the one before
    // it is not lost.
    QByteArray Take(int n)
    {
        const QByteArray out = m_in.left(n);
        m_in.remove(0, n);
        return out;
    }

private:
    QSslSocket m_socket;
    QByteArray m_in;
};

// A whole answer of a request that says Connection: close.
MxHttpReply TlsExchange(const QList<QSslCertificate>& trusted, const QByteArray& request, QString* errors)
{
    // Uses a new connection per call. *errors is written only when connecting or sending fails; an
    // answer that never completes its head returns a default reply and leaves *errors as it was.
    TlsClient c;
    MxHttpReply r;
    if (!c.Connect(trusted) || !c.Send(request)) {
        *errors = c.Errors();
        return r;
    }
    // Tells whether head and body are both in. Without a Content-Length it stays false, so such an
    // answer is read until the server closes or 10 s pass, and is then parsed all the same.
    auto complete = [](const QByteArray& in) {
        const int end = in.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const int at = in.toLower().indexOf("content-length:");
        // 15 is the length of "content-length:". Lower-casing keeps the offsets, so a position
        // found in the copy fits the original. With the blank line at offset 60 and
        // "Content-Length: 5", the answer is whole at 60 + 4 + 5 = 69 bytes.
        return at >= 0 && at < end && in.size() >= end + 4 + in.mid(at + 15, in.indexOf('\r', at) - at - 15).trimmed().toInt();
    };
    const QByteArray raw = c.ReadUntil(complete, 10000);
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0) return r;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    // "HTTP/1.1 200 OK" gives 200; a malformed first line gives 0, since value() returns an empty
    // array where at() would assert.
    r.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) r.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    r.body = raw.mid(end + 4);
    return r;
}

// A null body, the default, sends no Content-Length; an empty but non-null one sends
// "Content-Length: 0".
QByteArray Request(const QByteArray& method, const QByteArray& path, const QByteArray& body = QByteArray(),
                   const QList<QByteArray>& headers = {}, const QByteArray& host = "127.0.0.1:8443")
{
    QByteArray req = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const QByteArray& h : headers) req += h + "\r\n";
    if (!body.isNull()) req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return req + "\r\n" + body;
}

// The headers sent with login and route changes. Origin must stay last: loginStateAndChange swaps
// the last entry to try a foreign origin.
const QList<QByteArray> kChange{"X-Mx-Request: 1", "Content-Type: application/json", "Origin: https://127.0.0.1:8443"};

// The next text message of a server's (unmasked) WebSocket frames, as JSON.
QJsonObject NextMessage(TlsClient& c, int timeoutMs)
{
    // Tells whether the buffer starts with a complete frame. Lengths up to 125 sit in the second
    // byte; 126 there means two more length bytes, 127 means eight, both big-endian. For example
    // 7E 01 2C after the first byte is a payload of 300 behind a head of 4, whole at 304 bytes.
    auto whole = [](const QByteArray& in) {
        if (in.size() < 2) return false;
        int len = uchar(in[1]) & 0x7F, head = 2;
        if (len == 126) {
            if (in.size() < 4) return false;
            len = (uchar(in[2]) << 8) | uchar(in[3]);
            head = 4;
        } else if (len == 127) {
            if (in.size() < 10) return false;
            len = int(qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(in.constData() + 2)));
            head = 10;
        }
        return in.size() >= head + len;
    };
    // Frames that are neither text nor close, such as a ping, are taken off and skipped, and the
    // next wait gets the full timeoutMs again. A text message is expected to fit in one frame.
    for (;;) {
        const QByteArray in = c.ReadUntil(whole, timeoutMs);
        // An empty object stands for a timeout, a lost connection or a close frame alike, so
        // callers test isEmpty().
        if (!whole(in)) return QJsonObject();
        const int opcode = uchar(in[0]) & 0x0F;
        int len = uchar(in[1]) & 0x7F, head = 2;
        if (len == 126) {
            len = (uchar(in[2]) << 8) | uchar(in[3]);
            head = 4;
        } else if (len == 127) {
            len = int(qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(in.constData() + 2)));
            head = 10;
        }
        const QByteArray payload = c.Take(head + len).mid(head);
        if (opcode == 1) return QJsonDocument::fromJson(payload).object();
        if (opcode == 8) return QJsonObject();
    }
}

} // namespace

// One unit and one mxweb serve all the test functions, which Qt Test runs in the order declared,
// so routes set by one are still there for the next. m_web comes after m_unit and is therefore
// destroyed first.
class TestWebTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void httpSendsToHttps_data();
    void httpSendsToHttps();
    void loginStateAndChange();
    void webSocket();

private:
    MxTestUnit m_unit;
    QProcess m_web;
    QList<QSslCertificate> m_trusted;
};

void TestWebTls::initTestCase()
{
    MxWebPrepareUnit(m_unit, {"web/tls=1", "web/tlsport=" + QString::number(kTlsPort)});
    QVERIFY(m_unit.Start());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points mxweb at the unit's own folder tree. It has to be set before start(), since a process
    // gets its environment when it is launched.
    env.insert("MX_ROOT", QString::fromStdString(m_unit.Path("")));
    m_web.setProcessEnvironment(env);
    // Puts error output into the same stream, so the readAll() in cleanupTestCase sees it too.
    m_web.setProcessChannelMode(QProcess::MergedChannels);
    m_web.start(MX_TEST_WEB_BIN, QStringList());
    QVERIFY(m_web.waitForStarted(10000));
    // The certificate it made on its first start, in the config folder.
    const QString certFile = QString::fromStdString(m_unit.Path("/home/app/config/web-cert.pem"));
    // Waits for a certificate that parses, not just for the file: the list is also empty while the
    // file is missing or half written.
    QTRY_VERIFY_WITH_TIMEOUT(!QSslCertificate::fromPath(certFile).isEmpty(), 20000);
    m_trusted = QSslCertificate::fromPath(certFile);
    QString errors;
    // Needs m_trusted filled, as TLS fails without it. A refused connection counts as "not yet",
    // and the poll goes on until mxweb reports the unit as running.
    QTRY_VERIFY_WITH_TIMEOUT(
        TlsExchange(m_trusted, Request("GET", "/api/state"), &errors).Json().value("running").toBool(), 30000);
}

void TestWebTls::cleanupTestCase()
{
    // Asks mxweb to end and kills it only after 10 s. The output is read afterwards, so that
    // messages from its shutdown are searched for "ERROR" as well.
    m_web.terminate();
    if (!m_web.waitForFinished(10000)) m_web.kill();
    const QByteArray out = m_web.readAll();
    QVERIFY2(!out.contains("ERROR"), out.constData());
}

void TestWebTls::httpSendsToHttps_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // An empty location means that the answer must carry no Location header at all.
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("state") << QByteArray("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n")
                           << 308 << QByteArray("https://127.0.0.1:8443/api/state");
    // A Host in mixed case and without a port: the answer has it in lower case and with the TLS
    // port added.
    QTest::newRow("page, query kept") << QByteArray("GET /index.html?x=1 HTTP/1.1\r\nHost: LocalHost\r\nConnection: close\r\n\r\n")
                                      << 308 << QByteArray("https://localhost:8443/index.html?x=1");
    // A change is not carried out over plain HTTP: it is sent on, unread.
    const QByteArray salvo = R"({"routes":[{"output":1,"input":4}]})";
    QTest::newRow("change") << "PUT /api/routes HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n"
                               "X-Mx-Request: 1\r\nContent-Type: application/json\r\nContent-Length: " +
                                   QByteArray::number(salvo.size()) + "\r\n\r\n" + salvo
                            << 308 << QByteArray("https://127.0.0.1:8443/api/routes");
    QTest::newRow("foreign host") << QByteArray("GET /api/state HTTP/1.1\r\nHost: evil.example:8080\r\nConnection: close\r\n\r\n")
                                  << 421 << QByteArray();
}

void TestWebTls::httpSendsToHttps()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    // This also drops frames caused by earlier steps, which would otherwise fail the last check.
    MxReadFor(m_unit.Matrix(), 700);  // past the hold-off of the last frame
    const QByteArray raw = MxHttpRaw(request);
    QVERIFY2(raw.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "), raw.constData());
    if (!location.isEmpty()) QVERIFY2(raw.contains("\r\nLocation: " + location + "\r\n"), raw.constData());
    else QVERIFY2(!raw.contains("Location:"), raw.constData());
    QVERIFY(!raw.contains("Set-Cookie"));
    // Nothing changed: no route frame at the matrix port (absence is the point, so
    // the wait is fixed).
    QVERIFY(!MxReadFor(m_unit.Matrix(), 700).contains("F00C"));
}

void TestWebTls::loginStateAndChange()
{
    QString errors;
    const MxHttpReply login = TlsExchange(m_trusted, Request("POST", "/api/login", R"({"password":")" + kPassword + R"("})", kChange), &errors);
    QVERIFY2(login.status == 200, qPrintable(errors + login.body));
    const QByteArray cookie = login.Header("Set-Cookie");
    // Looking for "; Secure" with its separator finds the attribute, not the same letters inside
    // the cookie's value.
    QVERIFY2(cookie.contains("; Secure") && cookie.contains("HttpOnly"), cookie.constData());
    // Keeps only the name=value part before the first ';', which is all a client sends back.
    const QByteArray session = "Cookie: " + cookie.left(cookie.indexOf(';'));

    const MxHttpReply state = TlsExchange(m_trusted, Request("GET", "/api/state", QByteArray(), {session}), &errors);
    QCOMPARE(state.status, 200);
    QCOMPARE(state.Json().value("session").toObject().value("installer").toBool(), true);
    // An installer call and a change over TLS; the change reaches the matrix board.
    QCOMPARE(TlsExchange(m_trusted, Request("GET", "/api/backup", QByteArray(), {session}), &errors).status, 200);
    MxReadFor(m_unit.Matrix(), 700);
    // Sent without the session cookie: a route change is accepted without a login, unlike the call
    // before it, which is made as installer.
    const MxHttpReply change =
        TlsExchange(m_trusted, Request("PUT", "/api/routes", R"({"routes":[{"output":1,"input":3}]})", kChange), &errors);
    QCOMPARE(change.status, 200);
    QVERIFY(MxReadUntil(m_unit.Matrix(), MxWebFrame({3}).left(12), 10000).contains(MxWebFrame({3}).left(12)));
    // A page of plain HTTP is no origin of this server now.
    QList<QByteArray> plainOrigin = kChange;
    // Only the scheme differs from the accepted origin; host and port are the same, so the 403
    // comes from that alone.
    plainOrigin.last() = "Origin: http://127.0.0.1:8443";
    QCOMPARE(TlsExchange(m_trusted, Request("PUT", "/api/routes", R"({"routes":[{"output":1,"input":2}]})", plainOrigin), &errors)
                 .status,
             403);
}

void TestWebTls::webSocket()
{
    TlsClient page;
    QVERIFY2(page.Connect(m_trusted), qPrintable(page.Errors()));
    // Written out by hand because Request() says "Connection: close", while this connection has to
    // stay open for the pushes.
    QVERIFY(page.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nOrigin: https://127.0.0.1:8443\r\n"
                      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    const QByteArray head = page.ReadUntil([](const QByteArray& in) { return in.contains("\r\n\r\n"); }, 10000);
    QVERIFY2(head.startsWith("HTTP/1.1 101"), head.constData());
    // Removes just the head and its blank line; frames that came in the same read stay for
    // NextMessage.
    page.Take(head.indexOf("\r\n\r\n") + 4);
    const QJsonObject first = NextMessage(page, 10000);
    QCOMPARE(first.value("type").toString(), QString("state"));
    // Picks an input other than the present one of output 3 (index 2), so that the push shows a
    // real change: 2 becomes 3, and 4 wraps to 1.
    const int input = first.value("routes").toArray().at(2).toInt() % 4 + 1;
    QString errors;
    // The change goes over a second connection while page only listens, so page can learn of it
    // only by a push.
    QCOMPARE(TlsExchange(m_trusted, Request("PUT", "/api/routes", R"({"routes":[{"output":3,"input":)" + QByteArray::number(input) + "}]}", kChange), &errors)
                 .status,
             200);
    QElapsedTimer t;
    t.start();
    bool pushed = false;
    // Messages with an older state may come first, so it reads on until the new input shows. Each
    // wait is given what remains of the 10 s.
    while (!pushed && t.elapsed() < 10000) {
        const QJsonObject m = NextMessage(page, int(10000 - t.elapsed()));
        if (m.isEmpty()) break;
        pushed = m.value("routes").toArray().at(2).toInt() == input;
    }
    QVERIFY(pushed);
}

// Runs on a QCoreApplication, enough for sockets and processes, so no display is needed.
QTEST_GUILESS_MAIN(TestWebTls)
#include "tst_web_tls.moc"
