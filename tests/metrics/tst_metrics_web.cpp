// GET /metrics from the real mxweb beside the real unit: the exposition text a
// collector reads (status, media type, families), the unit's state in it, the failed
// logins counted, and web/metricslogin=1 putting it behind the installer's login.
#include "mxtestunit.h"
#include "mxwebclient.h"

#include <QtTest>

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
