// mxweb follows the router endpoint's pushes: a route changed on TCP 5000 and a
// label changed on TCP 9990 reach an open page, also after the unit was killed or
// stopped and started again under the same mxweb and page (the link to 9990 is made
// anew).
#include "mxwebfixture.h"
#include "mxwire.h"
#include "routerclient.h"

#include <QFile>
#include <QtTest>
#include <csignal>

namespace {

// Established connections to the router endpoint, counted at their client's end
// (the test runs in a network namespace of its own: only mxweb and this test connect).
int RouterLinks()
{
    QFile f("/proc/net/tcp");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "sl local_address rem_address st ...": 2706 is 9990, 01 established.
        if (fields.size() > 3 && fields[2].endsWith(":2706") && fields[3] == "01") ++n;
    }
    return n;
}

} // namespace

class TestWebPush : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void changesReachPage_data();
    void changesReachPage();

private:
    MxTestUnit m_unit;
    MxWebProcess m_web;
};

void TestWebPush::initTestCase()
{
    MxWebPrepareUnit(m_unit);
    QVERIFY(m_unit.Start());
    QVERIFY(m_web.Start(m_unit.Path("")));
    QTRY_VERIFY_WITH_TIMEOUT(MxHttp("GET", "/api/state").Json().value("running").toBool(), 30000);
}

void TestWebPush::cleanupTestCase()
{
    m_web.Stop();
}

void TestWebPush::changesReachPage_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("input");
    QTest::addColumn<QString>("label");
    QTest::newRow("unit running") << "" << 2 << "Guest";
    QTest::newRow("unit killed and started again") << "kill" << 3 << "Remote";
    QTest::newRow("unit stopped and started again") << "stop" << 4 << "Booth";
}

void TestWebPush::changesReachPage()
{
    QFETCH(QString, before);
    QFETCH(int, input);
    QFETCH(QString, label);
    MxWebSocket page;
    QVERIFY(page.Open());
    QVERIFY(!page.Next(10000).isEmpty());
    if (before == "kill") {
        QVERIFY(m_unit.Pid() > 0);
        ::kill(pid_t(m_unit.Pid()), SIGKILL);
    }
    if (!before.isEmpty()) {
        QVERIFY(m_unit.Restart());
        // The new unit is up once the page holds its whole state again (mxweb sees a
        // killed unit's block stand still, then the new one).
        QVERIFY(page.WaitFor("running", true, 30000));
    }
    // mxweb follows the unit's pushes on a link of its own, made again after a restart.
    QTRY_COMPARE_WITH_TIMEOUT(RouterLinks(), 1, 10000);

    // Output 3 is changed each row to an input it does not have yet.
    MxWire tcp(m_unit, MxWire::Tcp);
    tcp.Send(QByteArray::number(input) + "x3.");
    QCOMPARE(tcp.Read(3), QByteArray("OK."));
    QVERIFY2(page.WaitUntil([&](const QJsonObject& s) { return s.value("routes").toArray().at(2).toInt() == input; },
                            10000),
             qPrintable(QJsonDocument(page.State()).toJson()));

    RouterClient router;
    QVERIFY(router.Connect());
    router.Prelude();
    router.Send("INPUT LABELS:\n1 " + label.toLatin1() + "\n\n");
    QVERIFY(page.WaitUntil([&](const QJsonObject& s) {
        return s.value("captions").toObject().value("inputs").toArray().at(1).toString() == label;
    }, 10000));
    QCOMPARE(RouterLinks(), 2);  // this client's and mxweb's
}

QTEST_GUILESS_MAIN(TestWebPush)
#include "tst_web_push.moc"
