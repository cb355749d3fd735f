// mxbridge between the real unit and a real mosquitto, all in the test's own
// namespaces: the unit's changes reach the subscriber, commands reach the matrix
// port as route frames, refused commands are answered on <prefix>/error and change
// nothing, availability follows the bridge (down to its will), and Home Assistant's
// discovery follows the captions and the port count.
#include "mqttprobe.h"
#include "mxtestunit.h"
#include "mxwebmetrics.h"
#include "mxwire.h"
#include "routerclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <csignal>

namespace {

QJsonObject Json(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The route frame the matrix board gets for these 1-based inputs (0 = off).
QByteArray Frame(const std::vector<int>& inputs)
{
    QByteArray f = "F00C0000";
    for (int i : inputs) f += i == 0 ? QByteArray("FFFF") : QByteArray::number(i - 1, 16).rightJustified(4, '0').toUpper();
    return f + "\r\n";
}

// The bridge's link state as mxweb reads it: key=value lines.
QMap<QString, QString> LinkState(const std::string& path)
{
    QMap<QString, QString> v;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return v;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0) v[QString::fromLatin1(line.left(eq))] = QString::fromLatin1(line.mid(eq + 1));
    }
    return v;
}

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

class TestBridge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void identityAndFirstState();
    void unitChangeShows();
    void setReachesMatrix_data();
    void setReachesMatrix();
    void salvoIsOneFrame_data();
    void salvoIsOneFrame();
    void sceneRecall();
    void refused_data();
    void refused();
    void discovery();
    void fewerPorts();
    void availabilityByWill();
    void brokerRestart();

private:
    bool StartBridge();
    std::vector<int> Routes();
    std::string T(const std::string& relative) const { return m_prefix + "/" + relative; }

    MxTestUnit m_unit;
    MxTestBroker m_broker;
    QProcess m_bridge;
    MqttProbe m_probe;
    std::string m_id, m_prefix;
};

bool TestBridge::StartBridge()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", QString::fromStdString(m_unit.Path("")));
    m_bridge.setProcessEnvironment(env);
    m_bridge.setProcessChannelMode(QProcess::MergedChannels);
    m_bridge.start(MX_TEST_BRIDGE_BIN, QStringList());
    return m_bridge.waitForStarted(10000);
}

std::vector<int> TestBridge::Routes()
{
    std::vector<int> r;
    for (int j = 0; j < 4; ++j) {
        const uint16_t e = MxMapGet(m_unit.Block()->anRouteMap, j);
        r.push_back(e == MX_ROUTE_NONE ? 0 : e + 1);
    }
    return r;
}

void TestBridge::initTestCase()
{
    m_unit.SetSetup({"system/port=4", "system/scene=10",
                     "mqtt/broker=127.0.0.1:" + QString::number(kMxTestBrokerPort)});
    MxWriteIni(m_unit.Path("/home/app/config/caption.ini"),
               {"caption/input1=Camera 1", "caption/input2=Camera 2", "caption/input3=Playout",
                "caption/input4=Studio", "caption/output1=Monitor", "caption/output2=Stream",
                "caption/output3=Record", "caption/output4=Wall"});
    QVERIFY(m_broker.Start(m_unit.Path("")));
    QVERIFY(m_unit.Start());
    // The unit's unique ID as its router endpoint tells it names the default prefix.
    RouterClient router;
    QVERIFY(router.Connect());
    const QByteArray prelude = router.Prelude();
    const int at = prelude.indexOf("Unique ID: ");
    QVERIFY(at >= 0);
    m_id = prelude.mid(at + 11, 12).toLower().toStdString();
    m_prefix = "mxswitch/" + m_id;
    QVERIFY(m_probe.Connect());
    const size_t mark = m_probe.Mark();
    QVERIFY(StartBridge());
    QVERIFY2(m_probe.WaitPayload(mark, T("availability"), "online", 20000), m_bridge.readAll().constData());
}

void TestBridge::cleanupTestCase()
{
    const qint64 pid = m_bridge.processId();
    if (m_bridge.state() != QProcess::NotRunning && pid > 0) {
        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(m_bridge.waitForFinished(10000));
        const QByteArray output = m_bridge.readAll();
        QVERIFY2(m_bridge.exitStatus() == QProcess::NormalExit && m_bridge.exitCode() == 0, output.constData());
        // Stopped on purpose: no state left that names a process.
        QVERIFY(!QFile::exists(QString::fromStdString(m_unit.Path(kMxBridgeStatePath))));
    }
}

void TestBridge::identityAndFirstState()
{
    // Everything is retained: a subscriber that comes later gets it at once.
    QVERIFY(m_probe.Wait(0, T("state"), {}, 10000));
    MqttProbe late;
    QVERIFY(late.Connect(m_prefix + "/#"));
    MqttMessage state;
    QVERIFY(late.Wait(0, T("state"), {}, 10000, &state));
    QVERIFY(state.retained);
    const QJsonObject o = Json(state.payload);
    for (const char* key : {"running", "name", "ports", "scenes", "routes", "captions", "settings", "splice", "status"})
        QVERIFY2(o.contains(key), key);
    QCOMPARE(o.value("ports").toInt(), 4);
    QCOMPARE(o.value("captions").toObject().value("inputs").toArray().at(2).toString(), QString("Playout"));
    QCOMPARE(o.value("status").toObject().value("temperature").toInt(), 45);
    QVERIFY(late.WaitPayload(0, T("output/1"), "1", 10000));
    QVERIFY(late.WaitPayload(0, T("output/1/source"), "Camera 1", 10000));
}

void TestBridge::unitChangeShows()
{
    const size_t mark = m_probe.Mark();
    MxWire tcp(m_unit, MxWire::Tcp);
    tcp.Send("3x2.");
    QCOMPARE(tcp.Read(3), QByteArray("OK."));
    QVERIFY(m_probe.WaitPayload(mark, T("output/2"), "3", 10000));
    QVERIFY(m_probe.WaitPayload(mark, T("output/2/source"), "Playout", 10000));
    QVERIFY(m_probe.Wait(mark, T("state"), [](const QByteArray& p) {
        return Json(p).value("routes").toArray() == QJsonArray{1, 3, 1, 1};
    }, 10000));
}

void TestBridge::setReachesMatrix_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("input");
    QTest::newRow("by number") << 1 << QByteArray("4") << 4;
    QTest::newRow("by caption") << 3 << QByteArray("Camera 2") << 2;
    QTest::newRow("by caption, blanks around") << 4 << QByteArray(" Playout\n") << 3;
    QTest::newRow("off by number") << 2 << QByteArray("0") << 0;
    QTest::newRow("off by its option") << 3 << QByteArray("Off") << 0;
}

void TestBridge::setReachesMatrix()
{
    QFETCH(int, output);
    QFETCH(QByteArray, payload);
    QFETCH(int, input);
    std::vector<int> want = Routes();
    want[size_t(output - 1)] = input;
    const size_t mark = m_probe.Mark();
    QVERIFY(m_probe.Publish(T("output/" + std::to_string(output) + "/set"), payload));
    const QByteArray frame = Frame(want);
    QVERIFY(MxReadUntil(m_unit.Matrix(), frame, 10000).contains(frame));
    QVERIFY(m_probe.WaitPayload(mark, T("output/" + std::to_string(output)), QByteArray::number(input), 10000));
}

void TestBridge::salvoIsOneFrame_data()
{
    QTest::addColumn<QByteArray>("salvo");
    QTest::addColumn<QVector<int>>("routes");  // -1: not named
    // Through the router endpoint: one routing block.
    QTest::newRow("inputs") << QByteArray(R"({"routes":[{"output":1,"input":2},{"output":2,"input":3},)"
                                          R"({"output":4,"input":"Studio"}]})")
                            << QVector<int>{2, 3, -1, 4};
    // With an output off: the live map written in one go.
    QTest::newRow("with an output off") << QByteArray(R"({"routes":[{"output":1,"input":0},{"output":3,"input":1},)"
                                                      R"({"output":4,"input":2}]})")
                                        << QVector<int>{0, -1, 1, 2};
}

void TestBridge::salvoIsOneFrame()
{
    QFETCH(QByteArray, salvo);
    QFETCH(QVector<int>, routes);
    // Every output on one input that output 1 does not have, so that there is a frame
    // to wait for and the salvo changes every output it names.
    const int all = Routes()[0] % 4 + 1;
    MxWire tcp(m_unit, MxWire::Tcp);
    tcp.Send(QByteArray::number(all) + "all.");
    QCOMPARE(tcp.Read(3), QByteArray("OK."));
    const QByteArray start = Frame({all, all, all, all});
    QVERIFY(MxReadUntil(m_unit.Matrix(), start, 10000).contains(start));
    MxReadFor(m_unit.Matrix(), 700);  // past the hold-off of that frame: the next one is the salvo's
    for (int& r : routes)
        if (r < 0) r = all;
    const size_t mark = m_probe.Mark();
    QVERIFY(m_probe.Publish(T("salvo/set"), salvo));
    const QByteArray frame = Frame(std::vector<int>(routes.begin(), routes.end()));
    // Nothing but the salvo's whole frame (the unit sends each frame twice): a split
    // salvo would show a part first, the rest 550 ms later.
    const QByteArray frames = MxReadUntil(m_unit.Matrix(), frame, 10000);
    QVERIFY2(frames.startsWith(frame), frames.constData());
    QCOMPARE(frames.count("F00C"), frames.count(frame));
    QVERIFY(m_probe.Wait(mark, T("state"), [&](const QByteArray& p) {
        QJsonArray a;
        for (int v : routes) a.append(v);
        return Json(p).value("routes").toArray() == a;
    }, 10000));
}

void TestBridge::sceneRecall()
{
    MxWire tcp(m_unit, MxWire::Tcp);
    tcp.Send("2x1&2&3&4.");
    QCOMPARE(tcp.Read(3), QByteArray("OK."));
    tcp.Send("save3.");
    QCOMPARE(tcp.Read(3), QByteArray("OK."));
    tcp.Send("4all.");
    QCOMPARE(tcp.Read(3), QByteArray("OK."));
    QVERIFY(MxReadUntil(m_unit.Matrix(), Frame({4, 4, 4, 4}), 10000).contains(Frame({4, 4, 4, 4})));
    // Home Assistant's button sends PRESS.
    QVERIFY(m_probe.Publish(T("scene/3/recall"), "PRESS"));
    QVERIFY(MxReadUntil(m_unit.Matrix(), Frame({2, 2, 2, 2}), 10000).contains(Frame({2, 2, 2, 2})));
}

void TestBridge::refused_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");
    QTest::newRow("locked output") << QByteArray("output/3/set") << QByteArray("1") << "output 3 is locked";
    QTest::newRow("locked output in a salvo")
        << QByteArray("salvo/set") << QByteArray(R"({"routes":[{"output":1,"input":3},{"output":3,"input":1}]})")
        << "output 3 is locked";
    QTest::newRow("unknown caption") << QByteArray("output/1/set") << QByteArray("Camera 9") << "no input is called";
    QTest::newRow("input above the ports") << QByteArray("output/1/set") << QByteArray("5") << "input 5 is not";
    QTest::newRow("output above the ports") << QByteArray("output/5/set") << QByteArray("1") << "output 5 is not";
    QTest::newRow("output named twice")
        << QByteArray("salvo/set") << QByteArray(R"({"routes":[{"output":1,"input":3},{"output":1,"input":4}]})")
        << "named twice";
    QTest::newRow("salvo not JSON") << QByteArray("salvo/set") << QByteArray("1x2") << "a salvo is";
    QTest::newRow("scene above the scenes") << QByteArray("scene/11/recall") << QByteArray("PRESS") << "scene 11 is not";
}

void TestBridge::refused()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    // Output 3 locked by another router client on this address.
    RouterClient router;
    QVERIFY(router.Connect());
    router.Prelude();
    router.Send("VIDEO OUTPUT LOCKS:\n2 O\n\n");
    QVERIFY(Acked(router));
    const std::vector<int> before = Routes();
    const size_t mark = m_probe.Mark();
    QVERIFY(m_probe.Publish(T(topic.toStdString()), payload));
    MqttMessage error;
    QVERIFY(m_probe.Wait(mark, T("error"), {}, 10000, &error));
    const QJsonObject e = Json(error.payload);
    QVERIFY2(e.value("error").toString().contains(reason), error.payload.constData());
    QCOMPARE(e.value("topic").toString(), QString::fromStdString(T(topic.toStdString())));
    // The bridge answers only after it decided: nothing reached the unit.
    QCOMPARE(Routes(), before);
    for (int n = 1; n <= 4; ++n) QVERIFY(m_probe.Since(mark, T("output/" + std::to_string(n))).empty());
    router.Send("VIDEO OUTPUT LOCKS:\n2 F\n\n");
    QVERIFY(Acked(router));
}

void TestBridge::discovery()
{
    const std::string node = "mxswitch_" + m_id;
    const std::string topic = "homeassistant/select/" + node + "/output2/config";
    MqttProbe late;
    QVERIFY(late.Connect("homeassistant/#"));
    MqttMessage config;
    QVERIFY(late.Wait(0, topic, {}, 10000, &config));
    QVERIFY(config.retained);
    QJsonObject c = Json(config.payload);
    QCOMPARE(c.value("command_topic").toString(), QString::fromStdString(T("output/2/set")));
    QCOMPARE(c.value("state_topic").toString(), QString::fromStdString(T("output/2/source")));
    QCOMPARE(c.value("availability_topic").toString(), QString::fromStdString(T("availability")));
    QCOMPARE(c.value("unique_id").toString(), QString::fromStdString(node + "_output2"));
    QCOMPARE(c.value("name").toString(), QString("Output 2: Stream"));
    QCOMPARE(c.value("options").toArray(), (QJsonArray{"Off", "Camera 1", "Camera 2", "Playout", "Studio"}));
    const QJsonObject device = c.value("device").toObject();
    QCOMPARE(device.value("identifiers").toArray(), QJsonArray{QString::fromStdString(node)});
    for (const char* key : {"name", "model", "sw_version", "manufacturer"}) QVERIFY2(!device.value(key).toString().isEmpty(), key);
    QCOMPARE(device.value("model").toString(), QString("Matrix Switcher 4x4"));
    QVERIFY(late.Wait(0, "homeassistant/button/" + node + "/scene10/config", {}, 10000));
    MqttMessage sensor;
    QVERIFY(late.Wait(0, "homeassistant/sensor/" + node + "/temperature/config", {}, 10000, &sensor));
    QCOMPARE(Json(sensor.payload).value("state_topic").toString(), QString::fromStdString(T("state")));

    // An option as Home Assistant sends it routes; a renamed input is republished.
    const size_t mark = late.Mark();
    RouterClient router;
    QVERIFY(router.Connect());
    router.Prelude();
    router.Send("INPUT LABELS:\n3 Studio B\n\n");
    QVERIFY(Acked(router));
    QVERIFY(late.Wait(mark, topic, [](const QByteArray& p) {
        return Json(p).value("options").toArray().contains("Studio B");
    }, 10000));
    std::vector<int> want = Routes();
    want[1] = 4;
    QVERIFY(m_probe.Publish(T("output/2/set"), "Studio B"));
    QVERIFY(MxReadUntil(m_unit.Matrix(), Frame(want), 10000).contains(Frame(want)));

    // Two inputs with one caption: the options stay unique, the caption alone names
    // neither, the option names each.
    size_t at = late.Mark();
    router.Send("INPUT LABELS:\n0 Studio B\n\n");
    QVERIFY(Acked(router));
    QVERIFY(late.Wait(at, topic, [](const QByteArray& p) {
        return Json(p).value("options").toArray() == QJsonArray{"Off", "1: Studio B", "Camera 2", "Playout", "4: Studio B"};
    }, 10000));
    at = m_probe.Mark();
    QVERIFY(m_probe.Publish(T("output/2/set"), "Studio B"));
    MqttMessage error;
    QVERIFY(m_probe.Wait(at, T("error"), {}, 10000, &error));
    QVERIFY2(Json(error.payload).value("error").toString().contains("more than one input"), error.payload.constData());
    want[1] = 1;
    QVERIFY(m_probe.Publish(T("output/2/set"), "1: Studio B"));
    QVERIFY(MxReadUntil(m_unit.Matrix(), Frame(want), 10000).contains(Frame(want)));
    QVERIFY(m_probe.WaitPayload(at, T("output/2/source"), "1: Studio B", 10000));
    router.Send("INPUT LABELS:\n0 Camera 1\n\n");
    QVERIFY(Acked(router));
}

void TestBridge::fewerPorts()
{
    // What an earlier run with more ports left retained goes.
    const std::string node = "mxswitch_" + m_id;
    size_t mark = m_probe.Mark();
    QVERIFY(m_probe.Publish("homeassistant/select/" + node + "/output9/config", "{}", true));
    QVERIFY(m_probe.Publish(T("output/9"), "2", true));
    QVERIFY(m_probe.WaitPayload(mark, "homeassistant/select/" + node + "/output9/config", QByteArray(), 10000));
    QVERIFY(m_probe.WaitPayload(mark, T("output/9"), QByteArray(), 10000));

    // The counts are read at every use: output 4 goes, then comes back.
    const std::string topic = "homeassistant/select/" + node + "/output4/config";
    mark = m_probe.Mark();
    MxShare(m_unit.Block()->nPort, int32_t(3));
    QVERIFY(m_probe.WaitPayload(mark, topic, QByteArray(), 10000));
    QVERIFY(m_probe.WaitPayload(mark, T("output/4"), QByteArray(), 10000));
    QVERIFY(m_probe.Wait(mark, "homeassistant/select/mxswitch_" + m_id + "/output1/config", [](const QByteArray& p) {
        return Json(p).value("options").toArray().size() == 4;
    }, 10000));
    mark = m_probe.Mark();
    MxShare(m_unit.Block()->nPort, int32_t(4));
    QVERIFY(m_probe.Wait(mark, topic, [](const QByteArray& p) { return !p.isEmpty(); }, 10000));
}

void TestBridge::availabilityByWill()
{
    // Killed, it says nothing: the broker tells its will.
    size_t mark = m_probe.Mark();
    ::kill(pid_t(m_bridge.processId()), SIGKILL);
    QVERIFY(m_bridge.waitForFinished(10000));
    QVERIFY(m_probe.WaitPayload(mark, T("availability"), "offline", 10000));
    // Started again, it is back, and a stopped unit makes it offline too.
    mark = m_probe.Mark();
    QVERIFY(StartBridge());
    QVERIFY(m_probe.WaitPayload(mark, T("availability"), "online", 20000));
    mark = m_probe.Mark();
    QCOMPARE(m_unit.Stop(), 0);
    QVERIFY(m_probe.WaitPayload(mark, T("availability"), "offline", 20000));
    QVERIFY(m_probe.Wait(mark, T("state"), [](const QByteArray& p) {
        return Json(p).value("running") == QJsonValue(false);
    }, 10000));
    mark = m_probe.Mark();
    QVERIFY(m_unit.Restart());  // (Restart attaches the new block; the unit is stopped already)
    QVERIFY(m_probe.WaitPayload(mark, T("availability"), "online", 20000));
    // A command after the unit's restart reaches it (the bridge reconnected).
    std::vector<int> want = Routes();
    want[0] = want[0] % 4 + 1;  // a change, so that there is a frame
    QVERIFY(m_probe.Publish(T("output/1/set"), QByteArray::number(want[0])));
    QVERIFY(MxReadUntil(m_unit.Matrix(), Frame(want), 10000).contains(Frame(want)));
}

void TestBridge::brokerRestart()
{
    // A broker that keeps nothing comes back empty: the bridge reconnects by itself
    // and publishes everything again. The state file for /metrics follows the link.
    const std::string state = m_unit.Path(kMxBridgeStatePath);
    const QString pid = QString::number(m_bridge.processId());
    QTRY_COMPARE_WITH_TIMEOUT(LinkState(state).value("connected"), QString("1"), 10000);
    QCOMPARE(LinkState(state).value("pid"), pid);
    const int connects = LinkState(state).value("connects").toInt();
    QVERIFY(connects >= 1);
    m_broker.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(LinkState(state).value("connected"), QString("0"), 10000);
    QVERIFY(m_broker.Start(m_unit.Path("")));
    MqttProbe after;
    QVERIFY(after.Connect());
    QVERIFY(after.WaitPayload(0, T("availability"), "online", 30000));
    QTRY_COMPARE_WITH_TIMEOUT(LinkState(state).value("connected"), QString("1"), 10000);
    QCOMPARE(LinkState(state).value("connects").toInt(), connects + 1);
    QCOMPARE(LinkState(state).value("pid"), pid);
    QVERIFY(after.Wait(0, T("state"), [](const QByteArray& p) { return Json(p).value("ports").toInt() == 4; }, 10000));
    QVERIFY(after.Wait(0, "homeassistant/select/mxswitch_" + m_id + "/output4/config", {}, 10000));
    std::vector<int> want = Routes();
    want[3] = want[3] % 4 + 1;  // a change, so that there is a frame
    QVERIFY(after.Publish(T("output/4/set"), QByteArray::number(want[3])));
    QVERIFY(MxReadUntil(m_unit.Matrix(), Frame(want), 10000).contains(Frame(want)));
}

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
