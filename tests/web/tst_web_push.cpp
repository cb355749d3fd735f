// mxweb follows the unit's changes through its watch request on the local socket: a
// route changed on TCP 5000 and a label changed on TCP 9990 reach an open page, also
// after the unit was killed or stopped and started again under the same mxweb and
// page (the watch is made anew). What nothing tells (a setting, a scene caption
// written into the block as the touch screen does, the splice text) reaches a page
// that has been quiet.
#include "mxwebfixture.h"
#include "mxwire.h"
#include "routerclient.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <csignal>

namespace {

// Established connections to the router endpoint, counted at their client's end
// (the test runs in a network namespace of its own: only this test connects).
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

// Connections the unit accepted on its local socket (they carry its path; 03 is
// connected): mxweb's watch, and a request of its status look now and then.
int LocalLinks(const QByteArray& socketPath)
{
    QFile f("/proc/net/unix");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "Num RefCount Protocol Flags Type St Inode Path"
        if (fields.size() > 7 && fields[5] == "03" && fields[7] == socketPath) ++n;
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
    void unpushedChangesReachQuietPage_data();
    void unpushedChangesReachQuietPage();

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
    // mxweb follows the unit on a watch of its own, made again after a restart.
    const QByteArray local = QByteArray::fromStdString(m_unit.Path("/tmp/mxswitch.sock"));
    QTRY_COMPARE_WITH_TIMEOUT(LocalLinks(local), 1, 10000);
    QCOMPARE(RouterLinks(), 0);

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
    QCOMPARE(RouterLinks(), 1);  // this client's: mxweb needs no router link
}

void TestWebPush::unpushedChangesReachQuietPage_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("setting") << "beep";
    QTest::newRow("scene caption") << "scene";
    QTest::newRow("splice text") << "splice";
    QTest::newRow("temperature") << "temperature";
}

void TestWebPush::unpushedChangesReachQuietPage()
{
    QFETCH(QString, what);
    MxWebSocket page;
    QVERIFY(page.Open());
    QVERIFY(page.WaitFor("running", true, 30000));
    // Quiet: the uptime moves on three times and nothing else changes meanwhile, so
    // the watch has slowed down.
    const auto uptime = [&] { return page.State().value("status").toObject().value("uptime").toInt(); };
    const int from = uptime();
    QVERIFY(page.WaitUntil([&](const QJsonObject&) { return uptime() >= from + 3; }, 10000));

    MxConfig* block = m_unit.Block();
    QVERIFY(block);
    if (what == "beep") {
        const int32_t beep = MxShared(block->nBeep) ? 0 : 1;
        MxShare(block->nBeep, beep);
        QVERIFY(page.WaitUntil([&](const QJsonObject& s) {
            return s.value("settings").toObject().value("beep").toInt(-1) == beep;
        }, 10000));
    } else if (what == "scene") {
        MxFieldSet(block->acCaptionScene[1], sizeof block->acCaptionScene[1], "Evening", 7);
        QVERIFY(page.WaitUntil([&](const QJsonObject& s) {
            return s.value("captions").toObject().value("scenes").toArray().at(1).toString() == "Evening";
        }, 10000));
    } else if (what == "temperature") {
        // The board's thermal file, which the once-a-second status look reads.
        const QString path = QString::fromStdString(m_unit.Path("/sys/devices/virtual/thermal/thermal_zone0/temp"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("45000\n");
        f.close();
        QVERIFY(page.WaitUntil([&](const QJsonObject& s) {
            return s.value("status").toObject().value("temperature").toInt(-1) == 45;
        }, 10000));
    } else {
        const QString path = QString::fromStdString(m_unit.Path("/home/www/splice/splice.txt"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("quiet wall\n");
        f.close();
        QVERIFY(page.WaitUntil([&](const QJsonObject& s) {
            return s.value("splice").toObject().value("text").toString() == "quiet wall\n";
        }, 10000));
    }
}

QTEST_GUILESS_MAIN(TestWebPush)
#include "tst_web_push.moc"
