// mxweb against hostile requests, each against the real unit: bodies nested deep or
// with a key twice, host names of another site (DNS rebinding), cross-origin
// preflights, login floods from many addresses and in parallel, a FIFO in a file's
// place, restores cut short by a kill, and a 503 that may still land.
#include "mxwebfixture.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kPassword = "40617293";
const char kJournal[] = "/home/app/data/mxweb-restore";

// A connection from a loopback address of our choice (all of 127/8 reaches lo).
int ConnectFrom(const char* source)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    if (source) {
        inet_pton(AF_INET, source, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    a.sin_port = htons(kMxWebTestPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const QByteArray& bytes)
{
    int done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += int(n);
    }
    return true;
}

// The whole answer (until the server closes; every request here says close).
MxHttpReply Exchange(const QByteArray& request, const char* source = nullptr, int timeoutMs = 20000)
{
    MxHttpReply r;
    const int fd = ConnectFrom(source);
    if (fd < 0) return r;
    QByteArray raw;
    if (SendAll(fd, request)) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            raw.append(buf, int(n));
        }
    }
    close(fd);
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0) return r;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    r.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) r.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    r.body = raw.mid(end + 4);
    return r;
}

QByteArray Request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                   const QList<QByteArray>& headers, const QByteArray& host = "127.0.0.1:8080")
{
    QByteArray req = method + " " + path + " HTTP/1.1\r\n";
    if (!host.isNull()) req += "Host: " + host + "\r\n";
    req += "Connection: close\r\n";
    for (const QByteArray& h : headers) req += h + "\r\n";
    if (!body.isNull()) req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return req + "\r\n" + body;
}

const QList<QByteArray> kJson{"X-Mx-Request: 1", "Content-Type: application/json"};

MxHttpReply LoginFrom(const char* source, const QByteArray& password)
{
    return Exchange(Request("POST", "/api/login", R"({"password":")" + password + R"("})", kJson), source);
}

QJsonObject State()
{
    return MxHttp("GET", "/api/state").Json();
}

QJsonObject Steady(QJsonObject o)
{
    o.remove("status");
    return o;
}

// One backup for the restore test: every scene file and caption marked with tag.
QByteArray Backup(char tag)
{
    const int t = tag == 'A' ? 1 : 2;
    QByteArray b = "mxswitch-backup 1\nports 4\nscenes 10\n";
    for (int k = 1; k <= 4; ++k) {
        b += "input " + QByteArray::number(k) + " " + tag + " in " + QByteArray::number(k) + "\n";
        b += "output " + QByteArray::number(k) + " " + tag + " out " + QByteArray::number(k) + "\n";
    }
    for (int k = 1; k <= 10; ++k) {
        const QByteArray n = QByteArray::number(k);
        b += "scenename " + n + " " + tag + " scene " + n + "\n";
        b += "scene " + n + " routes " + QByteArray::number(t) + " " + QByteArray::number(t + 1) + " " +
             QByteArray::number(t) + " " + QByteArray::number(t + 2) + "\n";
        b += "scene " + n + " splice " + QByteArray(32, tag == 'A' ? 'a' : 'b') + "\n";
        b += "scene " + n + " splicetext " + tag + " text " + n + "\n";
    }
    return b;
}

// Which backup every scene file and caption comes from: 'A', 'B', or 0 (a mix,
// with what differed in *why).
char BackupOfFiles(const MxTestUnit& unit, QString* why)
{
    QString from;
    auto see = [&](const QString& what, bool a, bool b) {
        const QString one = a ? "A" : b ? "B" : "neither";
        if (from.isEmpty()) from = one;
        if (one != from && why->isEmpty()) *why = what + " is from " + one + ", the ones before from " + from;
        if (one == "neither" && why->isEmpty()) *why = what + " is from neither backup";
    };
    for (int k = 1; k <= 10; ++k) {
        const std::string n = std::to_string(k);
        const QByteArray scene = MxWebFile(unit.Path(("/home/app/data/scene" + n).c_str())).left(8);
        see("scene" + QString::number(k), scene == QByteArray::fromHex("0000010000000200"),
            scene == QByteArray::fromHex("0100020001000300"));
        const QByteArray splice = MxWebFile(unit.Path(("/home/app/data/splice" + n + ".ini").c_str())).left(16);
        see("splice" + QString::number(k) + ".ini", splice == QByteArray(16, '\xaa'), splice == QByteArray(16, '\xbb'));
        const QByteArray text = MxWebFile(unit.Path(("/home/www/splice/splice" + n + ".txt").c_str()));
        see("splice" + QString::number(k) + ".txt", text == "A text " + QByteArray(n.c_str()),
            text == "B text " + QByteArray(n.c_str()));
    }
    QSettings ini(QString::fromStdString(unit.Path("/home/app/config/caption.ini")), QSettings::IniFormat);
    for (int k = 1; k <= 4; ++k) {
        const QString n = QString::number(k);
        const QString in = ini.value("caption/input" + n).toString(), out = ini.value("caption/output" + n).toString();
        see("caption.ini input" + n, in == "A in " + n, in == "B in " + n);
        see("caption.ini output" + n, out == "A out " + n, out == "B out " + n);
    }
    for (int k = 1; k <= 10; ++k) {
        const QString n = QString::number(k), s = ini.value("caption/scene" + n).toString();
        see("caption.ini scene" + n, s == "A scene " + n, s == "B scene " + n);
    }
    return why->isEmpty() ? from.at(0).toLatin1() : 0;
}

} // namespace

class TestWebHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void bodies_data();
    void bodies();
    void hosts_data();
    void hosts();
    void webSocketHost();
    void preflight();
    void expectContinue();
    void fifo();
    void honest503();
    void loginPerSecond();
    void loginParallel();
    void loginTableFull();
    void restoreKilled();
    void restoreUnitStopped();

private:
    void StartWeb();
    QByteArray Cookie();
    MxTestUnit m_unit;
    QProcess m_web;
};

void TestWebHostile::initTestCase()
{
    MxWebPrepareUnit(m_unit, {"system/friendlyname=Studio-A", "web/hosts=switcher.lan, av.example.org"});
    QVERIFY(m_unit.Start());
    StartWeb();
}

void TestWebHostile::StartWeb()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", QString::fromStdString(m_unit.Path("")));
    m_web.setProcessEnvironment(env);
    m_web.setProcessChannelMode(QProcess::MergedChannels);
    m_web.start(MX_TEST_WEB_BIN, QStringList());
    QVERIFY(m_web.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(State().value("running").toBool(), 30000);
}

void TestWebHostile::cleanupTestCase()
{
    m_web.terminate();
    if (!m_web.waitForFinished(10000)) m_web.kill();
    const QByteArray out = m_web.readAll();
    QVERIFY2(!out.contains("ERROR"), out.constData());
}

QByteArray TestWebHostile::Cookie()
{
    const MxHttpReply r = MxHttp("POST", "/api/login", R"({"password":")" + kPassword + R"("})");
    const QByteArray c = r.Header("Set-Cookie");
    return "Cookie: " + c.left(c.indexOf(';'));
}

void TestWebHostile::bodies_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    const QByteArray json = "application/json";
    QTest::newRow("arrays 400 deep") << QByteArray("/api/login") << QByteArray(400, '[') + QByteArray(400, ']') << json << 400 << "nested deeper than 32";
    QTest::newRow("objects 400 deep") << QByteArray("/api/login") << QByteArray("{\"a\":").repeated(400) + "1" + QByteArray(400, '}') << json << 400 << "nested deeper than 32";
    QTest::newRow("64 KiB of [") << QByteArray("/api/routes") << QByteArray(65536, '[') << json << 400 << "nested deeper than 32";
    QTest::newRow("open, never closed") << QByteArray("/api/login") << QByteArray("{\"password\":[") + QByteArray(30, '[') << json << 400 << "malformed JSON";
    QTest::newRow("33 levels") << QByteArray("/api/routes") << "{\"routes\":" + QByteArray(32, '[') + QByteArray(32, ']') + "}" << json << 400 << "nested deeper than 32";
    QTest::newRow("32 levels: parsed") << QByteArray("/api/routes") << "{\"routes\":" + QByteArray(31, '[') + QByteArray(31, ']') + "}" << json << 400 << "routes must be a list";
    // With the last one winning, the password given second would log in.
    QTest::newRow("password twice") << QByteArray("/api/login") << QByteArray(R"({"password":"wrong","password":"40617293"})") << json << 400 << "\"password\" is given twice";
    QTest::newRow("key twice, escaped") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":1,"input":2,"\u006fu\u0074put":3}]})") << json << 400 << "\"output\" is given twice";
    QTest::newRow("key twice, UTF-8 and escaped") << QByteArray("/api/routes") << QByteArray("{\"routes\":[],\"outp\xc3\xbct\":1,\"outp\\u00fct\":2}") << json << 400 << QString::fromUtf8("\"outp\xc3\xbct\" is given twice");
    QTest::newRow("type with a suffix") << QByteArray("/api/logout") << QByteArray("{}") << QByteArray("application/jsonfoo") << 403 << "Content-Type";
    QTest::newRow("type json5") << QByteArray("/api/logout") << QByteArray("{}") << QByteArray("application/json5; charset=utf-8") << 403 << "Content-Type";
    QTest::newRow("restore type with a suffix") << QByteArray("/api/restore") << QByteArray("x") << QByteArray("text/plainx") << 403 << "Content-Type";
}

void TestWebHostile::bodies()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    QFETCH(QString, reason);
    const QJsonObject before = Steady(State());
    const QByteArray method = path == "/api/routes" ? "PUT" : "POST";
    const MxHttpReply r = MxHttp(method, path, body, {"X-Mx-Request: 1", "Content-Type: " + type});
    QCOMPARE(r.status, status);
    QVERIFY2(r.Json().value("error").toString().contains(reason), r.body.constData());
    QVERIFY(r.Header("Set-Cookie").isEmpty());
    QCOMPARE(Steady(State()), before);
    QCOMPARE(m_web.state(), QProcess::Running);
}

void TestWebHostile::hosts_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("rebound name") << QByteArray("evil.example:8080") << false;
    QTest::newRow("rebound, no port") << QByteArray("evil.example") << false;
    QTest::newRow("name ending like ours") << QByteArray("evil.switcher.lan:8080") << false;
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("address and garbage") << QByteArray("127.0.0.1:8080:1") << false;
    QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1:8080") << true;
    QTest::newRow("localhost") << QByteArray("LocalHost:8080") << true;
    QTest::newRow("[::1]") << QByteArray("[::1]:8080") << true;
    QTest::newRow("eth0") << QByteArray("192.168.0.80") << true;
    QTest::newRow("eth1") << QByteArray("192.168.1.80:8080") << true;
    QTest::newRow("friendly name") << QByteArray("studio-a:8080") << true;
    QTest::newRow("web/hosts") << QByteArray("switcher.lan:8080") << true;
    QTest::newRow("web/hosts, second") << QByteArray("av.example.org") << true;
}

void TestWebHostile::hosts()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, allowed);
    const QByteArray origin = "Origin: http://" + host;
    const QByteArray session = Cookie();
    const QJsonObject before = Steady(State());
    MxReadFor(m_unit.Matrix(), 700);  // past the hold-off of the last frame
    const QByteArray salvo = R"({"routes":[{"output":1,"input":4}]})";
    const MxHttpReply routes = Exchange(Request("PUT", "/api/routes", salvo, kJson + QList<QByteArray>{origin}, host));
    const MxHttpReply backup = Exchange(Request("GET", "/api/backup", QByteArray(), {session}, host));
    const MxHttpReply login = Exchange(Request("POST", "/api/login", R"({"password":")" + kPassword + R"("})",
                                               kJson + QList<QByteArray>{origin}, host));
    const MxHttpReply page = Exchange(Request("GET", "/", QByteArray(), {}, host));
    const MxHttpReply metrics = Exchange(Request("GET", "/metrics", QByteArray(), {}, host));
    if (allowed) {
        QCOMPARE(metrics.status, 200);
        QVERIFY2(metrics.body.contains("\nmxswitch_unit_up 1\n"), metrics.body.constData());
        QCOMPARE(routes.status, 200);
        QCOMPARE(backup.status, 200);
        QCOMPARE(login.status, 200);
        QCOMPARE(page.status, 200);
        QVERIFY(MxReadUntil(m_unit.Matrix(), MxWebFrame({4}).left(12), 10000).contains(MxWebFrame({4}).left(12)));
        QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":1}]})").status, 200);
        return;
    }
    for (const MxHttpReply* r : {&routes, &backup, &login, &page, &metrics}) {
        QCOMPARE(r->status, 421);
        QVERIFY(r->Header("Set-Cookie").isEmpty());
    }
    QVERIFY(!backup.body.contains("mxswitch-backup"));
    // No route frame at the matrix port: absence is the point, so the wait is fixed.
    QVERIFY(!MxReadFor(m_unit.Matrix(), 1000).contains("F00C"));
    QCOMPARE(Steady(State()), before);
}

void TestWebHostile::webSocketHost()
{
    MxWebSocket own;
    QVERIFY(own.Open({"Origin: http://127.0.0.1:8080"}));
    // The client's own Host line names 127.0.0.1; a second Host header is not what a
    // browser sends, so the rebound request is written out whole here.
    const MxHttpReply r = Exchange("GET /api/events HTTP/1.1\r\nHost: evil.example:8080\r\nOrigin: http://evil.example:8080\r\n"
                                   "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                   nullptr, 5000);
    QCOMPARE(r.status, 421);
    QVERIFY(!r.body.contains("\"type\""));
}

void TestWebHostile::preflight()
{
    for (const QByteArray& path : {QByteArray("/api/routes"), QByteArray("/api/login"), QByteArray("/"), QByteArray("/api/events")}) {
        const MxHttpReply r = Exchange(Request("OPTIONS", path, QByteArray(),
                                               {"Origin: http://evil.example", "Access-Control-Request-Method: PUT",
                                                "Access-Control-Request-Headers: x-mx-request, content-type"}));
        QCOMPARE(r.status, 405);
        for (const auto& h : r.headers) QVERIFY2(!h.first.toLower().startsWith("access-control-"), h.first.constData());
        QVERIFY(!r.Header("Allow").isEmpty());
    }
    // Nor does any other answer grant anything.
    const MxHttpReply state = Exchange(Request("GET", "/api/state", QByteArray(), {"Origin: http://evil.example"}));
    for (const auto& h : state.headers) QVERIFY2(!h.first.toLower().startsWith("access-control-"), h.first.constData());
}

void TestWebHostile::expectContinue()
{
    // A client that asks first (curl does for bodies above 1 KiB) sends its body only
    // after the 100; a 100 is never sent for a request refused on its header.
    const QByteArray salvo = R"({"routes":[{"output":2,"input":3}]})";
    const QByteArray head = "PUT /api/routes HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n"
                            "X-Mx-Request: 1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                            "Content-Length: " + QByteArray::number(salvo.size()) + "\r\n\r\n";
    const int fd = ConnectFrom(nullptr);
    QVERIFY(fd >= 0);
    QVERIFY(SendAll(fd, head));
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!got.contains("\r\n\r\n") && t.elapsed() < 5000) {
        pollfd p = {fd, POLLIN, 0};
        char buf[4096];
        if (poll(&p, 1, 100) == 1) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, int(n));
        }
    }
    QVERIFY2(got.startsWith("HTTP/1.1 100 Continue\r\n\r\n"), got.constData());
    QVERIFY(SendAll(fd, salvo));
    got.clear();
    while (!got.contains("\r\n\r\n") && t.elapsed() < 10000) {
        pollfd p = {fd, POLLIN, 0};
        char buf[4096];
        if (poll(&p, 1, 100) == 1) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, int(n));
        }
    }
    close(fd);
    QVERIFY2(got.startsWith("HTTP/1.1 200"), got.constData());
    QCOMPARE(State().value("routes").toArray().at(1).toInt(), 3);
    const QByteArray refused = MxHttpRaw("PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n"
                                         "X-Mx-Request: 1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                                         "Content-Length: 10\r\n\r\n");
    QVERIFY2(refused.startsWith("HTTP/1.1 401"), refused.constData());
}

void TestWebHostile::fifo()
{
    const std::string text = m_unit.Path("/home/www/splice/splice.txt");
    const std::string scene3 = m_unit.Path("/home/www/splice/splice3.txt");
    mkdir(m_unit.Path("/home/www/splice").c_str(), 0775);
    unlink(text.c_str());
    unlink(scene3.c_str());
    QCOMPARE(mkfifo(text.c_str(), 0666), 0);
    QCOMPARE(mkfifo(scene3.c_str(), 0666), 0);
    // More requests than mxweb has workers: a worker hung in open() would show.
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 15; ++i) answered += Exchange(Request("GET", "/api/state", QByteArray(), {}), nullptr, 5000).status == 200;
        });
    for (std::thread& t : clients) t.join();
    QCOMPARE(answered.load(), 120);
    const MxHttpReply scene = MxHttp("GET", "/api/scenes/3");
    QCOMPARE(scene.status, 200);
    QCOMPARE(scene.Json().value("splice").toObject().value("text").toString(), QString());
    // Writing the text refuses the FIFO rather than waiting for a reader.
    const QByteArray session = Cookie();
    const MxHttpReply restore = MxHttp("POST", "/api/restore", "mxswitch-backup 1\nports 4\nscenes 10\nscene 3 splicetext x\n",
                                       {session, "X-Mx-Request: 1", "Content-Type: text/plain"});
    QCOMPARE(restore.status, 200);  // splice3.txt is replaced whole, by a rename
    QCOMPARE(MxWebFile(scene3), QByteArray("x"));
    unlink(text.c_str());
    QCOMPARE(MxHttp("GET", "/api/state").status, 200);
}

void TestWebHostile::honest503()
{
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":3},{"output":2,"input":2},{"output":3,"input":4},{"output":4,"input":1}]})").status, 200);
    const std::string scene4 = m_unit.Path("/home/app/data/scene4");
    const QByteArray stored = QByteArray::fromHex("0200010003000000");
    QVERIFY(MxWebFile(scene4).left(8) != stored);
    // A unit that does not take the connection yet (as at its descriptor limit, where
    // it waits in the backlog): the command is sent and not answered, then served.
    QCOMPARE(kill(pid_t(m_unit.Pid()), SIGSTOP), 0);
    const MxHttpReply r = MxHttp("POST", "/api/scenes/4/save", "{}");
    kill(pid_t(m_unit.Pid()), SIGCONT);
    QCOMPARE(r.status, 503);
    QVERIFY2(r.Json().value("error").toString().contains("may still be applied"), r.body.constData());
    QCOMPARE(r.Json().value("mayApply").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(MxWebFile(scene4).left(8), stored, 15000);

    // Nothing sent at all (the unit's local socket not where it is looked for): a
    // plain 503.
    const std::string sock = m_unit.Path("/tmp/mxswitch.sock"), away = sock + ".away";
    const QByteArray captions = MxWebFile(m_unit.Path("/home/app/config/caption.ini"));
    QCOMPARE(rename(sock.c_str(), away.c_str()), 0);
    const MxHttpReply c = MxHttp("PUT", "/api/captions", R"({"kind":"input","number":2,"text":"Never"})");
    QCOMPARE(rename(away.c_str(), sock.c_str()), 0);
    QCOMPARE(c.status, 503);
    QVERIFY2(c.Json().value("error").toString().contains("nothing was changed"), c.body.constData());
    QCOMPARE(c.Json().value("mayApply").toBool(), false);
    QCOMPARE(MxWebFile(m_unit.Path("/home/app/config/caption.ini")), captions);
    QCOMPARE(State().value("captions").toObject().value("inputs").toArray().at(1).toString(), QString("Camera 2"));
}

void TestWebHostile::loginPerSecond()
{
    // Across all addresses: a burst from 40 addresses at once gets at most 20 checked
    // within its second.
    std::atomic<int> checked{0}, unitLimited{0};
    QElapsedTimer took;
    took.start();
    {
        std::vector<std::thread> burst;
        for (int i = 0; i < 40; ++i)
            burst.emplace_back([&, i] {
                const QByteArray source = "127.0.1." + QByteArray::number(i + 1);
                const MxHttpReply r = LoginFrom(source.constData(), "wrong");
                checked += r.status == 401;
                unitLimited += r.status == 429 && r.Json().value("error").toString().contains("on this unit");
            });
        for (std::thread& t : burst) t.join();
    }
    // 20 a second, in any second the burst spanned.
    const int allowed = 20 * (1 + int(took.elapsed() / 1000));
    QVERIFY2(checked <= allowed && checked >= 1, QByteArray::number(checked.load()).constData());
    if (took.elapsed() < 1000) QVERIFY(unitLimited > 0);
    QCOMPARE(checked + unitLimited, 40);
}

void TestWebHostile::loginParallel()
{
    // One address, 60 attempts at once: five are checked, as one after another.
    QTest::qWait(1100);  // a second without attempts: one before is out of the window
    std::atomic<int> wrong{0}, waiting{0};
    {
        std::vector<std::thread> parallel;
        for (int i = 0; i < 60; ++i)
            parallel.emplace_back([&] {
                const MxHttpReply r = LoginFrom("127.0.2.1", "wrong");
                wrong += r.status == 401;
                waiting += r.status == 429 && r.Header("Retry-After").toInt() >= 25;
            });
        for (std::thread& t : parallel) t.join();
    }
    QCOMPARE(wrong.load(), 5);
    QCOMPARE(waiting.load(), 55);
}

void TestWebHostile::loginTableFull()
{
    // A locked address stays locked however many others fail: the table keeps it and
    // refuses new addresses once it is full.
    const char* locked = "127.0.3.1";
    QTest::qWait(1100);
    for (int i = 0; i < 5; ++i) QCOMPARE(LoginFrom(locked, "wrong").status, 401);
    QCOMPARE(LoginFrom(locked, kPassword).status, 429);
    int failed = 0, full = 0, afterFull = 0;
    for (int i = 0; i < 1030; ++i) {
        const QByteArray source = "127.1." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250 + 1);
        for (;;) {
            const MxHttpReply r = LoginFrom(source.constData(), "wrong");
            const QString why = r.Json().value("error").toString();
            if (r.status == 429 && why.contains("on this unit")) {
                QThread::msleep(20);
                continue;
            }
            if (r.status == 401) {
                ++failed;
                afterFull += full > 0;
            } else {
                QVERIFY2(r.status == 429 && why.contains("too many addresses"), r.body.constData());
                ++full;
            }
            break;
        }
    }
    QVERIFY2(full > 0 && failed > 900, QByteArray::number(failed).constData());
    QCOMPARE(afterFull, 0);
    // Its wait of 30 s has passed meanwhile (20 a second take 50 s). Remembered, its
    // next failure is its sixth and makes it wait 60 s; forgotten, it would be its first.
    MxHttpReply again;
    QElapsedTimer waited;
    waited.start();
    while ((again = LoginFrom(locked, "wrong")).status == 429 && waited.elapsed() < 60000) QThread::msleep(500);
    QCOMPARE(again.status, 401);
    const MxHttpReply sixth = LoginFrom(locked, kPassword);
    QCOMPARE(sixth.status, 429);
    QVERIFY2(sixth.Header("Retry-After").toInt() >= 55, sixth.Header("Retry-After").constData());
    QVERIFY(!m_web.readAll().contains(kPassword));

    // The failures live in mxweb's memory: a new start forgets them for the tests after.
    m_web.terminate();
    QVERIFY(m_web.waitForFinished(10000));
    StartWeb();
}

void TestWebHostile::restoreKilled()
{
    const QByteArray backups[2] = {Backup('A'), Backup('B')};
    const QByteArray session = Cookie();
    QElapsedTimer whole;
    whole.start();
    QCOMPARE(MxHttp("POST", "/api/restore", backups[0], {session, "X-Mx-Request: 1", "Content-Type: text/plain"}).status, 200);
    // Kills from the request's first byte to past its end: before the journal, in the
    // middle, after.
    const int span = std::max(50, int(whole.elapsed() * 6 / 5));
    QString why;
    // caption.ini is the unit's to write, on its store's pace: it may follow the reply.
    QTRY_COMPARE_WITH_TIMEOUT((why.clear(), BackupOfFiles(m_unit, &why)), 'A', 10000);
    char now = 'A';
    int landed = 0, kept = 0;
    // MX_WEB_KILL_ROUNDS=400 for a longer run by hand.
    const int rounds = qEnvironmentVariableIntValue("MX_WEB_KILL_ROUNDS") > 0 ? qEnvironmentVariableIntValue("MX_WEB_KILL_ROUNDS") : 40;
    int finished = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray next = now == 'A' ? backups[1] : backups[0];
        const QByteArray cookie = Cookie();
        const int fd = ConnectFrom(nullptr);
        QVERIFY(fd >= 0);
        QVERIFY(SendAll(fd, Request("POST", "/api/restore", next, {cookie, "X-Mx-Request: 1", "Content-Type: text/plain"})));
        QThread::msleep(QRandomGenerator::global()->bounded(span));
        m_web.kill();
        QVERIFY(m_web.waitForFinished(10000));
        close(fd);
        StartWeb();
        // A restore cut short is finished from its journal at the start.
        QTRY_VERIFY_WITH_TIMEOUT(access(m_unit.Path(kJournal).c_str(), F_OK) != 0, 30000);
        finished += m_web.readAll().contains("finishing a restore");
        // caption.ini is the unit's to write, after it took the labels.
        char from = 0;
        QTRY_VERIFY_WITH_TIMEOUT((why.clear(), from = BackupOfFiles(m_unit, &why)) != 0, 10000);
        QVERIFY2(from != 0, qPrintable(QString("round %1: %2").arg(round).arg(why)));
        (from == now ? kept : landed)++;
        now = from;
    }
    qInfo("restores killed 0-%d ms in: %d landed whole (%d finished from the journal at the start), %d left as before",
          span, landed, finished, kept);
}

void TestWebHostile::restoreUnitStopped()
{
    // The unit stops answering after the journal is written (no routes or output
    // captions: nothing to look at before): a 503 that says so, then the restore
    // lands whole once the unit answers again, with no further request.
    const QByteArray session = Cookie();
    QCOMPARE(MxHttp("POST", "/api/restore", Backup('A'), {session, "X-Mx-Request: 1", "Content-Type: text/plain"}).status, 200);
    QByteArray b;
    for (const QByteArray& line : Backup('B').split('\n'))
        if (!line.startsWith("output ")) b += line + "\n";
    QCOMPARE(kill(pid_t(m_unit.Pid()), SIGSTOP), 0);
    const MxHttpReply r = MxHttp("POST", "/api/restore", b, {session, "X-Mx-Request: 1", "Content-Type: text/plain"});
    kill(pid_t(m_unit.Pid()), SIGCONT);
    QCOMPARE(r.status, 503);
    QCOMPARE(r.Json().value("mayApply").toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(access(m_unit.Path(kJournal).c_str(), F_OK) != 0, 30000);
    for (int k = 1; k <= 10; ++k) {
        const std::string n = std::to_string(k);
        QCOMPARE(MxWebFile(m_unit.Path(("/home/app/data/scene" + n).c_str())).left(8), QByteArray::fromHex("0100020001000300"));
        QCOMPARE(MxWebFile(m_unit.Path(("/home/www/splice/splice" + n + ".txt").c_str())), "B text " + QByteArray(n.c_str()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(State().value("captions").toObject().value("inputs").toArray().at(0).toString(), QString("B in 1"), 10000);
    QCOMPARE(State().value("captions").toObject().value("outputs").toArray().at(0).toString(), QString("A out 1"));
}

QTEST_GUILESS_MAIN(TestWebHostile)
#include "tst_web_hostile.moc"
