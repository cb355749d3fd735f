// The WebSocket push: a change made through each way into the unit (TCP 5000, a
// control port, the router endpoint, another process writing the block, another
// page) reaches an open page; and the unit stopping and starting under mxweb.
#include "mxretry.h"
#include "mxwebfixture.h"
#include "mxwire.h"
#include "routerclient.h"

#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <csignal>
#include <memory>
#include <vector>
#include <unistd.h>

namespace {

// The unit's answer to a block, past any change it pushed before it.
bool Acked(RouterClient& router)
{
    for (int i = 0; i < 10; ++i) {
        const QByteArray block = router.Next(10000);
        if (block.isEmpty()) return false;
        if (block.startsWith("ACK")) return true;
    }
    return false;
}

} // namespace

class TestWebLive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void wholeStateFirst();
    void pushFromEachWayIn_data();
    void pushFromEachWayIn();
    void captionPush();
    void routerLocks_data();
    void routerLocks();
    void unitRestart();
    void unitKilled();
    void runningOnceItAnswers();
    void foreignOrigin();
    void sessionFollows();
    void fullHouse();

private:
    MxTestUnit m_unit;
    MxWebProcess m_web;
};

void TestWebLive::initTestCase()
{
    MxWebPrepareUnit(m_unit);
    QVERIFY(m_unit.Start());
    QVERIFY(m_web.Start(m_unit.Path("")));
}

void TestWebLive::cleanupTestCase()
{
    m_web.Stop();
}

void TestWebLive::init()
{
    // Every case starts with the unit up and seen by mxweb: a unit started again by
    // the case before is seen running only once its uptime ticks (and one a failed
    // case left stopped is started again, so that the failure stays its own).
    if (!m_unit.Running()) QVERIFY(m_unit.Restart());
    QTRY_VERIFY_WITH_TIMEOUT(MxHttp("GET", "/api/state").Json().value("running").toBool(), 30000);
}

void TestWebLive::wholeStateFirst()
{
    MxWebSocket page;
    QVERIFY(page.Open());
    const QJsonObject first = page.Next(10000);
    QCOMPARE(first.value("type").toString(), QString("state"));
    for (const char* key : {"running", "ports", "scenes", "name", "routes", "captions", "splice", "settings",
                            "status", "session"})
        QVERIFY2(first.contains(key), key);
    QCOMPARE(first.value("routes").toArray(), MxWebRoutes({1, 1, 1, 1}));
}

void TestWebLive::pushFromEachWayIn_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("input");
    QTest::newRow("TCP 5000") << "tcp" << 2;
    QTest::newRow("control port 0") << "serial" << 3;
    QTest::newRow("router endpoint") << "router" << 4;
    QTest::newRow("the block") << "block" << 1;
    QTest::newRow("another page") << "page" << 2;
}

void TestWebLive::pushFromEachWayIn()
{
    QFETCH(QString, way);
    QFETCH(int, input);
    MxWebSocket page;
    QVERIFY(page.Open());
    QVERIFY(!page.Next(10000).isEmpty());
    const QByteArray command = QByteArray::number(input) + "x2.";
    if (way == "tcp") {
        MxWire tcp(m_unit, MxWire::Tcp);
        tcp.Send(command);
        QCOMPARE(tcp.Read(3), QByteArray("OK."));
    } else if (way == "serial") {
        MxWire serial(m_unit, MxWire::Control0);
        serial.Send(command);
        QCOMPARE(serial.Read(3), QByteArray("OK."));
    } else if (way == "router") {
        RouterClient router;
        QVERIFY(router.Connect());
        router.Prelude();
        router.Send("VIDEO OUTPUT ROUTING:\n1 " + QByteArray::number(input - 1) + "\n\n");
        QVERIFY(Acked(router));
    } else if (way == "block") {
        MxMapSet(m_unit.Block()->anRouteMap, 1, uint16_t(input - 1));  // as another process writes it
    } else {
        QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":2,"input":)" + QByteArray::number(input) + "}]}").status,
                 200);
    }
    QJsonArray want = page.State().value("routes").toArray();
    want[1] = input;
    QVERIFY2(page.WaitFor("routes", want, 10000), qPrintable(QJsonDocument(page.State()).toJson()));
}

void TestWebLive::captionPush()
{
    MxWebSocket page;
    QVERIFY(page.Open());
    QVERIFY(!page.Next(10000).isEmpty());
    RouterClient router;
    QVERIFY(router.Connect());
    router.Prelude();
    router.Send("INPUT LABELS:\n3 Guest\n\n");
    QVERIFY(Acked(router));
    QJsonObject captions = page.State().value("captions").toObject();
    QJsonArray inputs = captions.value("inputs").toArray();
    inputs[3] = "Guest";
    captions["inputs"] = inputs;
    QVERIFY(page.WaitFor("captions", captions, 10000));
    // A page's own rename reaches the router client.
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"output","number":1,"text":"Main"})").status, 200);
    QByteArray pushed;
    for (int i = 0; i < 5 && !pushed.contains("0 Main"); ++i) pushed += router.Next(3000);
    QVERIFY2(pushed.contains("OUTPUT LABELS:\n0 Main\n"), pushed.constData());
}

void TestWebLive::routerLocks_data()
{
    QTest::addColumn<quint32>("address");
    QTest::newRow("another address") << quint32(0x7F000002);
    // mxweb's own link comes from 127.0.0.1 too, where the unit shows the lock as its own.
    QTest::newRow("the address mxweb uses") << quint32(INADDR_LOOPBACK);
}

void TestWebLive::routerLocks()
{
    // A router client locks output 2: the page may not route or rename it, as no
    // other router client may; output 1 stays free.
    QFETCH(quint32, address);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in unit = {};
    unit.sin_family = AF_INET;
    unit.sin_port = htons(9990);
    unit.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(MxConnectRetry(fd, reinterpret_cast<sockaddr*>(&unit), sizeof unit), 0);
    MxReadUntil(fd, "END PRELUDE:\n\n", 5000);
    MxWriteAll(fd, "VIDEO OUTPUT LOCKS:\n1 O\n\n");
    QVERIFY(MxReadUntil(fd, "ACK\n\nVIDEO OUTPUT LOCKS:\n1 O\n", 10000).contains("ACK\n\nVIDEO OUTPUT LOCKS:\n1 O\n"));
    const QJsonArray before = MxHttp("GET", "/api/state").Json().value("routes").toArray();

    const MxHttpReply routed = MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":3},{"output":2,"input":3}]})");
    QCOMPARE(routed.status, 409);
    QCOMPARE(routed.Json().value("error").toString(), QString("output 2 is locked by a router client"));
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":2,"input":0}]})").status, 409);
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"output","number":2,"text":"Taken"})").status, 409);
    QCOMPARE(MxHttp("GET", "/api/state").Json().value("routes").toArray(), before);
    // A restore naming the locked output is refused before any of it is applied.
    const MxHttpReply login = MxHttp("POST", "/api/login", R"({"password":"40617293"})");
    const QByteArray cookie = login.Header("Set-Cookie");
    const QByteArray restore = "mxswitch-backup 1\nports 4\nscenes 10\ninput 1 Restored\nroutes 2 2 2 2\n";
    const MxHttpReply restored = MxHttp("POST", "/api/restore", restore,
                                        {"Cookie: " + cookie.left(cookie.indexOf(';')), "X-Mx-Request: 1", "Content-Type: text/plain"});
    QCOMPARE(restored.status, 409);
    QVERIFY(MxHttp("GET", "/api/state").Json().value("captions").toObject().value("inputs").toArray().at(0) != QJsonValue("Restored"));
    QCOMPARE(MxHttp("GET", "/api/state").Json().value("routes").toArray(), before);
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":3}]})").status, 200);
    // A lock outlives its connection: the owner lets it go for the next row.
    MxWriteAll(fd, "VIDEO OUTPUT LOCKS:\n1 U\n\n");
    QVERIFY(MxReadUntil(fd, "VIDEO OUTPUT LOCKS:\n1 U\n", 10000).contains("VIDEO OUTPUT LOCKS:\n1 U\n"));
    ::close(fd);
}

void TestWebLive::unitRestart()
{
    MxWebSocket page;
    QVERIFY(page.Open());
    QVERIFY(!page.Next(10000).isEmpty());
    QCOMPARE(m_unit.Stop(), 0);
    QVERIFY(page.WaitFor("running", false, 10000));
    const MxHttpReply refused = MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":2}]})");
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.Json().value("error").toString(), QString("the switcher is not running"));
    QCOMPARE(MxHttp("GET", "/api/state").Json().value("running").toBool(), false);
    // Looking for the unit made none of its objects.
    QVERIFY(shmget(MX_SHM_KEY, 0, 0) < 0);
    QVERIFY(msgget(MX_MSG_KEY_COMMAND, 0) < 0 && msgget(MX_MSG_KEY_REPLY, 0) < 0);

    // mxweb never removes the unit's objects, so the unit starts as it always does;
    // the open page gets the whole state again without being reloaded.
    MxWriteIni(m_unit.Path("/home/app/config/caption.ini"), {"caption/input1=Back"});
    QVERIFY(m_unit.Restart());  // attaches the new block, as unitKilled needs
    QVERIFY(page.WaitFor("running", true, 20000));
    QVERIFY(page.WaitUntil([](const QJsonObject& s) {
        return s.value("captions").toObject().value("inputs").toArray().at(0).toString() == "Back";
    }, 10000));
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":2}]})").status, 200);
    QVERIFY(page.WaitFor("routes", MxWebRoutes({2, page.State().value("routes").toArray().at(1).toInt(),
                                                page.State().value("routes").toArray().at(2).toInt(),
                                                page.State().value("routes").toArray().at(3).toInt()}), 10000));
}

void TestWebLive::unitKilled()
{
    // A unit that dies leaves its block behind, here with the test still attached:
    // its uptime stands still, and mxweb says so.
    MxWebSocket page;
    QVERIFY(page.Open());
    QVERIFY(!page.Next(10000).isEmpty());
    QVERIFY(m_unit.Pid() > 0);
    ::kill(pid_t(m_unit.Pid()), SIGKILL);
    QVERIFY(page.WaitFor("running", false, 30000));
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":3}]})").status, 503);
    m_unit.Stop();
    QVERIFY(m_unit.Start());
    QVERIFY(page.WaitFor("running", true, 30000));
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":3}]})").status, 200);
}

void TestWebLive::runningOnceItAnswers()
{
    // A unit just started keeps its uptime at 0 for its first second and more; once
    // it answers a command, mxweb says it runs.
    QCOMPARE(m_unit.Stop(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!MxHttp("GET", "/api/state").Json().value("running").toBool(), 10000);
    QVERIFY(m_unit.Start());
    MxWire tcp(m_unit, MxWire::Tcp);
    tcp.Send("1?");
    QVERIFY(tcp.Read(2).endsWith("."));
    const MxHttpReply state = MxHttp("GET", "/api/state");
    const uint32_t uptime = MxShared(m_unit.Block()->nUptime);
    QCOMPARE(state.status, 200);
    QVERIFY2(state.Json().value("running").toBool(), qPrintable(QString("uptime %1").arg(uptime)));
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":4}]})").status, 200);
}

void TestWebLive::foreignOrigin()
{
    MxWebSocket page;
    QVERIFY(!page.Open({"Origin: http://evil.example"}));
    MxWebSocket own;
    QVERIFY(own.Open({"Origin: http://127.0.0.1:" + QByteArray::number(kMxWebTestPort)}));
}

void TestWebLive::sessionFollows()
{
    // A page hears of its session's changes, as another page of the same browser makes
    // them, without opening its socket again.
    const auto login = [](const QList<QByteArray>& headers) {
        const MxHttpReply r = MxHttp("POST", "/api/login", R"({"password":"40617293"})", headers);
        const QByteArray cookie = r.Header("Set-Cookie");
        return r.status == 200 ? "Cookie: " + cookie.left(cookie.indexOf(';')) : QByteArray();
    };
    const auto installer = [](const MxWebSocket& page) {
        return page.State().value("session").toObject().value("installer");
    };
    const auto session = [](bool installer, bool operatorLogin) {
        return QJsonObject{{"installer", installer}, {"operatorLogin", operatorLogin}};
    };
    const QByteArray first = login({});
    QVERIFY(!first.isEmpty());
    MxWebSocket page, other;
    QVERIFY(page.Open({first}));
    QVERIFY(other.Open());
    QCOMPARE(page.Next(10000).value("session").toObject().value("installer"), QJsonValue(true));
    QCOMPARE(other.Next(10000).value("session").toObject().value("installer"), QJsonValue(false));

    QCOMPARE(MxHttp("POST", "/api/logout", "{}", {first}).status, 200);
    QVERIFY(page.WaitFor("session", session(false, false), 10000));
    // The cookie the page still holds, sent with a login, brings the page along.
    const QByteArray second = login({first});
    QVERIFY(!second.isEmpty());
    QVERIFY(page.WaitFor("session", session(true, false), 10000));
    // A route change reaches both; the page without a session was never told of one.
    const int input = page.State().value("routes").toArray().at(2).toInt() % 4 + 1;
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":3,"input":)" + QByteArray::number(input) + "}]}").status,
             200);
    QJsonArray want = page.State().value("routes").toArray();
    want[2] = input;
    QVERIFY(page.WaitFor("routes", want, 10000));
    QVERIFY(other.WaitFor("routes", want, 10000));
    QCOMPARE(installer(page), QJsonValue(true));
    QCOMPARE(installer(other), QJsonValue(false));

    // Behind the operator login, a page whose session ended hears nothing more.
    QSettings ini(QString::fromStdString(m_unit.Path("/home/app/config/setup.ini")), QSettings::IniFormat);
    ini.setValue("web/operatorlogin", 1);
    ini.sync();
    QVERIFY(page.WaitFor("session", session(true, true), 10000));
    QCOMPARE(MxHttp("POST", "/api/logout", "{}", {second}).status, 200);
    // The status changes every second: an open page would hear of it.
    QElapsedTimer t;
    t.start();
    bool quiet = false;
    while (!quiet && t.elapsed() < 15000) quiet = page.Next(2500).isEmpty();
    QVERIFY(quiet);
    ini.setValue("web/operatorlogin", 0);
    ini.sync();
    QTRY_COMPARE_WITH_TIMEOUT(MxHttp("GET", "/api/state").status, 200, 10000);
}

void TestWebLive::fullHouse()
{
    // As many pages as mxweb takes (docs/web-api.md), each holding a server thread:
    // one more is refused, requests are still answered, and a change reaches them all.
    constexpr int kPages = 64;
    std::vector<std::unique_ptr<MxWebSocket>> pages;
    for (int i = 0; i < kPages; ++i) {
        // The pages of the tests before may take a moment to be closed.
        auto page = std::make_unique<MxWebSocket>();
        QElapsedTimer t;
        t.start();
        while (!page->Open() && t.elapsed() < 10000) page = std::make_unique<MxWebSocket>();
        QVERIFY2(page->Next(10000).value("type") == QJsonValue("state"), qPrintable(QString("page %1").arg(i + 1)));
        pages.push_back(std::move(page));
    }
    MxWebSocket refused;
    QVERIFY(!refused.Open());
    for (int i = 0; i < 20; ++i) QCOMPARE(MxHttp("GET", "/api/state").status, 200);
    const int input = pages.front()->State().value("routes").toArray().at(3).toInt() % 4 + 1;
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":4,"input":)" + QByteArray::number(input) + "}]}").status,
             200);
    for (int i = 0; i < kPages; ++i) {
        QJsonArray want = pages[size_t(i)]->State().value("routes").toArray();
        want[3] = input;
        QVERIFY2(pages[size_t(i)]->WaitFor("routes", want, 10000), qPrintable(QString("page %1").arg(i + 1)));
    }
}

QTEST_GUILESS_MAIN(TestWebLive)
#include "tst_web_live.moc"
