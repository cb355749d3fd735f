// GET /metrics from the real mxweb beside the real unit: the exposition text a
// collector reads (status, media type, families), the unit's state in it, the failed
// logins counted, commands counted by the way they came in with the commits and
// frames they made, and web/metricslogin=1 putting it behind the installer's login.
#include "mxtestunit.h"
#include "mxwebclient.h"
#include "mxwire.h"

#include <QtTest>
#include <unistd.h>

namespace {

// The value of a sample line, or NaN when the body has no such line.
double ValueOf(const QByteArray& body, const QByteArray& series)
{
    const QByteArray at = "\n" + series + " ";
    const int p = ("\n" + body).indexOf(at);
    if (p < 0) return std::nan("");
    return std::strtod(body.constData() + p + at.size() - 1, nullptr);
}

QByteArray Metrics(int* status = nullptr, const QList<QByteArray>& headers = {})
{
    const MxHttpReply r = MxHttp("GET", "/metrics", QByteArray(), headers);
    if (status) *status = r.status;
    return r.status == 200 ? r.body : QByteArray();
}

} // namespace

class TestMetricsWeb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void scrape();
    void failedLogins();
    void countedByWay_data();
    void countedByWay();
    void clients();
    void behindLogin();

private:
    MxTestUnit m_unit;
    MxWebProcess m_web;
};

void TestMetricsWeb::initTestCase()
{
    m_unit.SetSetup({"system/port=16", "web/port=" + QString::number(kMxWebTestPort)});
    QFile temp(QString::fromStdString(m_unit.Path("/sys/devices/virtual/thermal/thermal_zone0/temp")));
    QVERIFY(temp.open(QIODevice::WriteOnly | QIODevice::Truncate));
    temp.write("51250\n");
    temp.close();
    QVERIFY(m_unit.Start());
    QVERIFY(m_web.Start(m_unit.Path("")));
}

void TestMetricsWeb::scrape()
{
    const MxHttpReply r = MxHttp("GET", "/metrics");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.Header("Content-Type"), QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    QCOMPARE(ValueOf(r.body, "mxswitch_unit_up"), 1.0);
    QCOMPARE(ValueOf(r.body, "mxswitch_ports"), 16.0);
    QCOMPARE(ValueOf(r.body, "mxswitch_temperature_celsius"), 51.25);
    QCOMPARE(ValueOf(r.body, "mxswitch_mqtt_bridge_up"), 0.0);
    for (const char* family : {"unit_up", "ports", "uptime_seconds", "web_failed_logins_total", "mqtt_connected"}) {
        const QByteArray name = QByteArray("mxswitch_") + family;
        QVERIFY2(r.body.contains("# HELP " + name + " "), family);
        QVERIFY2(r.body.contains("# TYPE " + name + " "), family);
    }
    // The uptime goes on between scrapes.
    const double uptime = ValueOf(r.body, "mxswitch_uptime_seconds");
    QTRY_VERIFY_WITH_TIMEOUT(ValueOf(Metrics(), "mxswitch_uptime_seconds") > uptime, 10000);
}

void TestMetricsWeb::failedLogins()
{
    const double before = ValueOf(Metrics(), "mxswitch_web_failed_logins_total");
    QVERIFY(before >= 0);
    for (int i = 0; i < 2; ++i) QCOMPARE(MxHttp("POST", "/api/login", R"({"password":"wrong"})").status, 401);
    QCOMPARE(ValueOf(Metrics(), "mxswitch_web_failed_logins_total"), before + 2);
}

void TestMetricsWeb::countedByWay_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("way");
    QTest::newRow("control port 1") << int(MxWire::Control0) << QByteArray("serial1");
    QTest::newRow("control port 2") << int(MxWire::Control1) << QByteArray("serial2");
    QTest::newRow("tcp") << int(MxWire::Tcp) << QByteArray("tcp");
    QTest::newRow("udp") << int(MxWire::Udp) << QByteArray("udp");
}

void TestMetricsWeb::countedByWay()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, way);
    const QByteArray commands = "mxswitch_commands_total{way=\"" + way + "\"}";
    const QByteArray before = Metrics();
    const double n = ValueOf(before, commands);
    QVERIFY2(n >= 0, before.constData());
    const double commits = ValueOf(before, "mxswitch_route_commits_total");
    const double frames = ValueOf(before, "mxswitch_matrix_frames_total");
    const double scenes = ValueOf(before, "mxswitch_store_writes_total{file=\"scene*\"}");

    // A route that changes the live map: each row its own input.
    static int input = 1;
    input = input % 15 + 2;
    MxWire wire(m_unit, MxWire::Kind(kind));
    QVERIFY(wire.ok());
    wire.Send(QByteArray::number(input) + "x5.");
    QCOMPARE(wire.Read(3), QByteArray("OK."));
    QTRY_COMPARE_WITH_TIMEOUT(ValueOf(Metrics(), commands), n + 1, 10000);
    // The change goes to the matrix board once the hold-off is over, and into scene 0.
    QTRY_VERIFY_WITH_TIMEOUT(ValueOf(Metrics(), "mxswitch_route_commits_total") > commits, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(ValueOf(Metrics(), "mxswitch_matrix_frames_total") > frames, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(ValueOf(Metrics(), "mxswitch_store_writes_total{file=\"scene*\"}") > scenes, 10000);
    // A scrape is no command of the local channel.
    QCOMPARE(ValueOf(Metrics(), "mxswitch_commands_total{way=\"local\"}"), 0.0);
}

void TestMetricsWeb::clients()
{
    // mxweb follows the unit on its local socket and holds no router client.
    const QByteArray tcp = "mxswitch_clients{endpoint=\"tcp\"}", router = "mxswitch_clients{endpoint=\"router\"}";
    const double tcpBefore = ValueOf(Metrics(), tcp), routerBefore = ValueOf(Metrics(), router);
    QVERIFY(tcpBefore >= 0);
    QCOMPARE(routerBefore, 0.0);
    {
        MxWire a(m_unit, MxWire::Tcp), b(m_unit, MxWire::Tcp);
        QVERIFY(a.ok() && b.ok());
        const int r = MxWire::ConnectTcp(9990);
        QVERIFY(r >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(ValueOf(Metrics(), tcp), tcpBefore + 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ValueOf(Metrics(), router), routerBefore + 1, 10000);
        ::close(r);
    }
    QTRY_COMPARE_WITH_TIMEOUT(ValueOf(Metrics(), tcp), tcpBefore, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ValueOf(Metrics(), router), routerBefore, 10000);
}

void TestMetricsWeb::behindLogin()
{
    // mxweb reads setup.ini again when it changed on disk.
    MxWriteIni(m_unit.Path("/home/app/config/setup.ini"),
               {"system/port=16", "web/port=" + QString::number(kMxWebTestPort), "web/metricslogin=1"});
    int status = 0;
    QTRY_COMPARE_WITH_TIMEOUT((Metrics(&status), status), 401, 10000);
    const MxHttpReply login = MxHttp("POST", "/api/login", R"({"password":"40617293"})");
    QCOMPARE(login.status, 200);
    const QByteArray cookie = login.Header("Set-Cookie");
    const QByteArray session = "Cookie: " + cookie.left(cookie.indexOf(';'));
    QCOMPARE(ValueOf(Metrics(&status, {session}), "mxswitch_unit_up"), 1.0);
    QCOMPARE(status, 200);
}

QTEST_GUILESS_MAIN(TestMetricsWeb)
#include "tst_metrics_web.moc"
