// The router endpoint of the real mxswitch on 127.0.0.1:9990, with many clients at
// once: the prelude, requests and their echoes, locks, labels stored as captions,
// and changes made elsewhere on the unit pushed to every client.
#include "routerclient.h"
#include "mxpeerread.h"
#include "mxretry.h"

#include "core/qmxcomm.h"
#include "protocols/mxnetwork.h"
#include "protocols/mxrouterproto.h"
#include "platform/mxboardroot.h"
#include "mxtestunit.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Eight ports keep every index to one digit, which the map string in salvoAcrossALockedOutput
// relies on, and make 8 the first index that must be refused.
constexpr int kPorts = 8;

// Every line gets its own LF and the block one more: the line "5 3" gives the header, "5 3" and an
// empty line. With no lines the result is the header and the empty line, which is a dump request.
QByteArray Block(const char* header, const QList<QByteArray>& lines)
{
    QByteArray b = QByteArray(header) + '\n';
    for (const QByteArray& l : lines) b += l + '\n';
    return b + '\n';
}

QByteArray Routing(const QList<QByteArray>& lines) { return Block("VIDEO OUTPUT ROUTING:", lines); }
QByteArray Locks(const QList<QByteArray>& lines) { return Block("VIDEO OUTPUT LOCKS:", lines); }

void WriteMacFile(MxTestUnit& unit, const QByteArray& text)
{
    QDir().mkpath(QString::fromStdString(unit.Path("/sys/class/net/eth0")));
    QFile f(QString::fromStdString(unit.Path("/sys/class/net/eth0/address")));
    // QVERIFY returns from this helper only. After a failed open the test is marked as failed, but
    // its caller still goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QString CaptionFile(MxTestUnit& unit)
{
    return QString::fromStdString(unit.Path("/home/app/config/caption.ini"));
}

// Sends a text command to TCP 5000 and waits for its one reply.
QByteArray TextCommandOverTcp(const QByteArray& command)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(5000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray reply;
    if (MxConnectRetry(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        MxWriteAll(fd, command);
        reply = MxReadUntil(fd, ".", 20000);
    }
    ::close(fd);
    return reply;
}

// Routes outputs in the block as another process would, then waits until every
// client was told of each output whose input changed (in one pushed block or more).
bool RouteInBlockAndAwait(MxConfig* b, const QMap<int, int>& routes, const QList<RouterClient*>& clients)
{
    QByteArrayList lines;
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        // Compared before the map is written. An output that already has the wanted input causes
        // no push, and waiting for its line would run into the timeout. With output 7 already on
        // input 4, the route 7 to 4 leaves the list empty and the function returns at once.
        if (MxMapGet(b->anRouteMap, it.key()) != uint16_t(it.value()))
            lines << QByteArray::number(it.key()) + ' ' + QByteArray::number(it.value());
        MxMapSet(b->anRouteMap, it.key(), uint16_t(it.value()));
    }
    for (RouterClient* c : clients) {
        // A fresh copy for each client, since the pushes may be divided into blocks differently
        // from one client to the next.
        QByteArrayList left = lines;
        while (!left.isEmpty()) {
            const QByteArray block = c->Next(20000);
            // An empty block means the wait timed out or the connection closed.
            if (block.isEmpty()) return false;
            // The split also yields the header and empty strings. They match no entry, so removing
            // them does nothing.
            for (const QByteArray& line : block.split('\n')) left.removeAll(line);
        }
    }
    return true;
}

// The pointers are borrowed: the vector keeps ownership and has to outlive the list.
template <typename T> QList<RouterClient*> Clients(const std::vector<std::unique_ptr<T>>& owned)
{
    QList<RouterClient*> list;
    for (const auto& c : owned) list << c.get();
    return list;
}

} // namespace

// Qt Test runs the slots in the order they are declared, so a test that makes a unit of its own
// must stand before the first one that calls Unit(). The tests after that share one unit: routes,
// captions and names left by one are still there for the next, and locks too until a restart or
// FreeAllLocks.
class TestRouterServer : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase();

    void preludeByteForByte_data();
    void preludeByteForByte();
    void uniqueIdIsMadeOnceAndKept();
    void routerPortSetting_data();
    void routerPortSetting();
    void labelChangeRedrawsThePages();

    void routeByOneClientIsEchoedToAll();
    void changesMadeElsewhereArePushed_data();
    void changesMadeElsewhereArePushed();
    void sceneRecallIsPushedAsItsChangedLines();
    void unroutedOutputIsNotSent();
    void labelsAreStoredAsCaptions();
    void locksBelongToTheAddress();
    void salvoAcrossALockedOutput_data();
    void salvoAcrossALockedOutput();
    void friendlyName_data();
    void friendlyName();
    void friendlyNameSurvivesARestart();
    void askedForBlocks();
    void nakAppliesNothing_data();
    void nakAppliesNothing();
    void blocksSplitAtEveryOffset();
    void severalBlocksInOneSegment();
    void clientThatStopsReadingIsClosed();

private:
    // The unit of the request tests, kPorts ports, started on first use: the tests
    // that make units of their own run before it (one unit at a time holds key 1
    // and the ports).
    MxTestUnit& Unit();
    std::unique_ptr<MxTestUnit> m_unit;
    void ConnectAll(std::vector<std::unique_ptr<RouterClient>>& clients, int count);
    // Frees every output's lock, so that a test starts from an unlocked unit.
    void FreeAllLocks();
};

MxTestUnit& TestRouterServer::Unit()
{
    if (!m_unit) {
        // Assigned before the unit is set up, so the calls to Unit() in the next two lines find it
        // and return it instead of starting over.
        m_unit.reset(new MxTestUnit);
        Unit().SetSetup({"system/port=" + QString::number(kPorts)});
        // Ends the whole run, because every later test needs this unit.
        if (!Unit().Start()) qFatal("the unit does not start: %s", Unit().Output().constData());
    }
    return *m_unit;
}

void TestRouterServer::cleanupTestCase()
{
    // Does nothing when only tests with their own units were run and m_unit is still null.
    m_unit.reset();
}

// Reads every prelude to its end, so that the next block a client sees comes from what the test
// does. A failed check leaves only this helper; the vector then holds fewer clients than asked
// for, and the caller goes on.
void TestRouterServer::ConnectAll(std::vector<std::unique_ptr<RouterClient>>& clients, int count)
{
    Unit();
    for (int i = 0; i < count; ++i) {
        clients.emplace_back(new RouterClient);
        QVERIFY(clients.back()->Connect());
        QVERIFY(clients.back()->Prelude().endsWith("END PRELUDE:\n\n"));
    }
}

// ---------------------------------------------------------------- prelude

void TestRouterServer::preludeByteForByte_data()
{
    // 4 ports leave the default label loop for outputs empty; 160 ports bring three-digit indexes
    // and long blocks.
    QTest::addColumn<int>("ports");
    QTest::newRow("4 ports") << 4;
    QTest::newRow("160 ports") << 160;
}

// The prelude is built here from what the unit was given: captions in its file,
// the routing in its block, the address in its network file, the ID from eth0.
void TestRouterServer::preludeByteForByte()
{
    QFETCH(int, ports);
    MxTestUnit unit;
    unit.SetSetup({"system/port=" + QString::number(ports)});
    MxWriteIni(unit.Path("/etc/eth0.conf"), {"IP/ADDRESS=10.20.30.40", "IP/NETMASK=255.0.0.0", "IP/GATEWAY=10.0.0.1"});
    MxWriteIni(unit.Path("/home/app/config/caption.ini"),
               {"caption/input1=Camera 1", QString::fromUtf8("caption/input2=Bühne"), "caption/output3=PGM: main",
                "caption/output4=" + QString(40, 'w')});
    WriteMacFile(unit, "70:b3:d5:0a:11:2f\n");
    QVERIFY(unit.Start());
    MxConfig* b = unit.Block();
    // For 4 ports this gives inputs 3, 2, 1, 0, for 160 ports 3, 10, 17 and so on. As 7 shares no
    // factor with 4 or 160, no input comes twice, and a route told for the wrong output shows up
    // in the comparison. It is written before any client connects, so it belongs in the prelude
    // and not in a push.
    for (int j = 0; j < ports; ++j) MxMapSet(b->anRouteMap, j, uint16_t((j * 7 + 3) % ports));
    MxMapSet(b->anRouteMap, 1, MX_ROUTE_NONE);  // unrouted: no line

    QByteArray n = QByteArray::number(ports);
    QByteArray want = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
                      "VIDEOHUB DEVICE:\nDevice present: true\n"
                      "Model name: Matrix Switcher " + n + "x" + n + "\n"
                      "Friendly name: 10.20.30.40\nUnique ID: 70B3D50A112F\n"
                      "Video inputs: " + n + "\nVideo processing units: 0\n"
                      "Video outputs: " + n + "\nVideo monitoring outputs: 0\nSerial ports: 0\n\n";
    want += "INPUT LABELS:\n0 Camera 1\n1 B\xc3\xbchne\n";
    // A port without a caption is labelled with its number counted from 1: index 2 gives the line
    // "2 3".
    for (int j = 2; j < ports; ++j) want += QByteArray::number(j) + ' ' + QByteArray::number(j + 1) + '\n';
    want += "\nOUTPUT LABELS:\n0 1\n1 2\n2 PGM: main\n3 " + QByteArray(31, 'w') + "\n";
    for (int j = 4; j < ports; ++j) want += QByteArray::number(j) + ' ' + QByteArray::number(j + 1) + '\n';
    want += "\nVIDEO OUTPUT LOCKS:\n";
    for (int j = 0; j < ports; ++j) want += QByteArray::number(j) + " U\n";
    want += "\nVIDEO OUTPUT ROUTING:\n";
    for (int j = 0; j < ports; ++j)
        if (j != 1) want += QByteArray::number(j) + ' ' + QByteArray::number((j * 7 + 3) % ports) + '\n';
    want += "\nCONFIGURATION:\nTake Mode: false\n\nEND PRELUDE:\n\n";

    // All three connect before the first prelude is read, so the unit has several clients waiting
    // at the same time.
    std::vector<std::unique_ptr<RouterClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(new RouterClient);
        QVERIFY(clients.back()->Connect());
    }
    for (auto& c : clients) {
        QByteArray got = c->Prelude();
        QCOMPARE(got, want);
        QVERIFY(!got.contains('\r'));
        QCOMPARE(c->Drain(50), QByteArray());  // nothing after the prelude
    }
}

// This test writes no eth0 address, unlike the prelude test. The unit must still show 12 hex
// digits that are not all zero, store them in setup.ini and show the same ones after a restart.
void TestRouterServer::uniqueIdIsMadeOnceAndKept()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=4", "system/beep=0"});
    QVERIFY(unit.Start());
    RouterClient c;
    QVERIFY(c.Connect());
    QByteArray prelude = c.Prelude();
    QRegularExpressionMatch m = QRegularExpression("\nUnique ID: ([0-9A-F]{12})\n").match(QString::fromLatin1(prelude));
    QVERIFY2(m.hasMatch(), prelude.constData());
    const QString id = m.captured(1);
    QVERIFY(id != "000000000000");
    c.Close();
    // The unit has to be down before this process opens its configuration with an owner object of
    // its own.
    QCOMPARE(unit.Stop(), 0);

    QString setup = QString::fromStdString(unit.Path("/home/app/config/setup.ini"));
    QCOMPARE(QSettings(setup, QSettings::IniFormat).value("system/routerid").toString(), id);

    // The unit's own settings save keeps it.
    {
        // Points this process at the stopped unit's files. The code here touches only the beep, so
        // the router ID can survive SaveConfig only if loading and saving carry it along.
        MxSetBoardRoot(unit.Board().Dir());
        QMxComm comm(true);
        QVERIFY(g_mxConfig);
        g_mxConfig->nBeep = 1;
        comm.SaveConfig();
    }
    // The object behind it ended with the scope above, so later code in this process must not
    // reach the block through this pointer.
    g_mxConfig = nullptr;
    QSettings saved(setup, QSettings::IniFormat);
    // Beep was 0 in the setup, so 1 proves that the save did write the file. Without that, an
    // unchanged router ID would show nothing.
    QCOMPARE(saved.value("system/beep").toInt(), 1);
    QCOMPARE(saved.value("system/routerid").toString(), id);

    QVERIFY(unit.Restart());
    QVERIFY(c.Connect());
    QVERIFY(c.Prelude().contains("\nUnique ID: " + id.toLatin1() + "\n"));
}

// The rows that keep the default port also name 9991 as closed, which shows that the endpoint did
// not open there as well. Text that is no number counts as no setting, while 0 switches the
// endpoint off.
void TestRouterServer::routerPortSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("open");    // port that answers, 0 for none
    QTest::addColumn<int>("closed");  // port that must not
    QTest::newRow("off") << "system/routerport=0" << 0 << 9990;
    QTest::newRow("moved") << "system/routerport=9991" << 9991 << 9990;
    QTest::newRow("not a number gives the default") << "system/routerport=abc" << 9990 << 9991;
    QTest::newRow("front-panel mode") << "system/keypad=1" << 9990 << 9991;
}

void TestRouterServer::routerPortSetting()
{
    QFETCH(QString, setting);
    QFETCH(int, open);
    QFETCH(int, closed);
    MxTestUnit unit;
    unit.SetSetup({"system/port=4", setting});
    QVERIFY(unit.Start());
    RouterClient c;
    // The closed port is tried once the unit has started, so a refusal is not just a unit still on
    // its way up. A failed Connect closes its socket, which leaves c free for the next attempt.
    QVERIFY(!c.Connect(closed));
    if (open) {
        QVERIFY(c.Connect(open));
        QVERIFY(c.Prelude().contains("Video outputs: 4\n"));
    }
    // TCP 5000 is there whatever the setting.
    RouterClient native;
    QVERIFY(native.Connect(5000));
}

// The endpoint inside this process, beside its owner object: a label change over
// the wire is the caption load signal that the touch pages redraw on.
void TestRouterServer::labelChangeRedrawsThePages()
{
    MxTestComm owner;
    MxWriteIni(owner.Path("/home/app/config/setup.ini"), {"system/port=4"});
    QVERIFY(owner.Start());
    MxNetwork network(*owner.Comm());
    QVERIFY(network.RouterListening());
    network.Start();
    // Counted on this thread, where the pages live: the signal comes queued.
    int redrawCount = 0;
    QObject pages;
    QObject::connect(g_mxComm, &QMxComm::OnLoadCaption, &pages, [&redrawCount] { ++redrawCount; });

    RouterClient c;
    QVERIFY(c.Connect());
    QVERIFY(c.Prelude().contains("OUTPUT LABELS:\n0 1\n1 2\n2 3\n3 4\n\n"));
    c.Send(Routing({"0 3"}));
    QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(c.Next(), Routing({"0 3"}));
    QCOMPARE(redrawCount, 0);

    c.Send(Block("OUTPUT LABELS:", {"0 Stage left"}));
    QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(c.Next(), Block("OUTPUT LABELS:", {"0 Stage left"}));
    QTRY_COMPARE(redrawCount, 1);
    QCOMPARE(QByteArray(g_mxConfig->acCaptionOutput[0]), QByteArray("Stage left"));
    const QString captions = QString::fromStdString(owner.Path("/home/app/config/caption.ini"));
    QTRY_COMPARE_WITH_TIMEOUT(QSettings(captions, QSettings::IniFormat).value("caption/output1").toString(),
                              QString("Stage left"), 20000);
    // What the file holds is what the block holds: a reload changes nothing.
    g_mxComm->LoadCaption();
    QCOMPARE(QByteArray(g_mxConfig->acCaptionOutput[0]), QByteArray("Stage left"));
    QCOMPARE(c.Drain(150), QByteArray());
}

// ---------------------------------------------------------------- requests

void TestRouterServer::routeByOneClientIsEchoedToAll()
{
    std::vector<std::unique_ptr<RouterClient>> clients;
    ConnectAll(clients, 6);
    clients[2]->Send(Routing({"5 3", "6 3"}));
    const QByteArray echo = Routing({"5 3", "6 3"});
    // The sender gets its ACK first and then the echo. The other clients get the same echo without
    // an ACK, which is why the sender is read apart and skipped in the loop.
    QCOMPARE(clients[2]->Next(), QByteArray("ACK\n\n"));
    QCOMPARE(clients[2]->Next(), echo);
    for (auto& c : clients) {
        if (c != clients[2]) QCOMPARE(c->Next(), echo);
    }
    QCOMPARE(MxMapGet(Unit().Block()->anRouteMap, 5), uint16_t(3));
    QCOMPARE(MxMapGet(Unit().Block()->anRouteMap, 6), uint16_t(3));

    // The route reaches the matrix board, and no client hears of it twice.
    QElapsedTimer t;
    t.start();
    QByteArray frames;
    bool sent = false;
    while (!sent && t.elapsed() < 20000) {
        frames += MxReadFor(Unit().Matrix(), 50);
        // The text gathered so far is split again after every read, because a frame can be cut
        // between two reads. Its first part fails the length test below and is found complete on a
        // later pass.
        for (const QByteArray& line : frames.split('\n')) {
            int at = line.indexOf("F00C0000");
            QByteArray map = line.mid(at + 8).trimmed();
            // After the 8 characters of F00C0000 come 4 hex digits for each output, 4 * 8 = 32 in
            // all. Output 5 therefore starts at 5 * 4 = 20 and output 6 at 24, and both must read
            // 3.
            sent = sent || (at >= 0 && map.size() == 4 * kPorts && map.mid(20, 4).toInt(nullptr, 16) == 3 &&
                            map.mid(24, 4).toInt(nullptr, 16) == 3);
        }
    }
    QVERIFY2(sent, frames.constData());
    // The board has the new map by now, and passing it on must not have caused a second push.
    for (auto& c : clients) QCOMPARE(c->Drain(150), QByteArray());
}

void TestRouterServer::changesMadeElsewhereArePushed_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("block written by another process") << "block";
    QTest::newRow("TCP 5000") << "tcp";
    QTest::newRow("control port") << "serial";
}

void TestRouterServer::changesMadeElsewhereArePushed()
{
    QFETCH(QString, source);
    std::vector<std::unique_ptr<RouterClient>> clients;
    ConnectAll(clients, 3);
    // The row before left output 7 on input 1, and setting it to 1 again would push nothing.
    // Moving it to 4 first makes the step below a real change in every row.
    MxConfig* b = Unit().Block();
    // Output 8 (0-based 7) gets input 2 (0-based 1), from somewhere else each time.
    QVERIFY(RouteInBlockAndAwait(b, {{7, 4}}, Clients(clients)));

    QElapsedTimer t;
    t.start();
    if (source == "block") {
        MxMapSet(b->anRouteMap, 7, 1);
    } else if (source == "tcp") {
        // The text command counts from 1 and names the input first: "2x8." is input 2 to output 8,
        // which the protocol tells as "7 1".
        QCOMPARE(TextCommandOverTcp("2x8."), QByteArray("OK."));
    } else {
        // The reply on the control port is left unread here; the scene test takes old replies off
        // before it sends its own command.
        MxWriteAll(Unit().Control(0), "2x8.");
    }
    for (auto& c : clients) QCOMPARE(c->Next(), Routing({"7 1"}));
    qInfo("pushed to three clients after %lld ms", t.elapsed());

    // A caption written into the block is pushed the same way.
    const QByteArray caption = "Recorder " + source.toLatin1();
    MxFieldSet(b->acCaptionOutput[7], 32, caption.constData(), size_t(caption.size()));
    for (auto& c : clients) QCOMPARE(c->Next(), Block("OUTPUT LABELS:", {"7 " + caption}));
}

void TestRouterServer::sceneRecallIsPushedAsItsChangedLines()
{
    RouterClient c;
    QVERIFY(c.Connect(9990));
    QVERIFY(!c.Prelude().isEmpty());
    MxConfig* b = Unit().Block();
    QMap<int, int> identity;
    for (int j = 0; j < kPorts; ++j) identity[j] = j;
    QVERIFY(RouteInBlockAndAwait(b, identity, {&c}));
    // The query's reply comes once the save is done; earlier replies still on their
    // way come before it.
    MxWriteAll(Unit().Control(0), "save3.2?.");
    QVERIFY(MxReadUntil(Unit().Control(0), "OK.2x2.", 20000).endsWith("OK.2x2."));
    QVERIFY(RouteInBlockAndAwait(b, {{2, 7}, {5, 0}}, {&c}));

    MxWriteAll(Unit().Control(0), "recall3.");
    // The two lines the recall changed, in one block or (if a look fell between
    // the writes) in two; nothing else.
    QByteArray lines;
    while (lines.count('\n') < 2) {
        QByteArray block = c.Next();
        QVERIFY2(block.startsWith("VIDEO OUTPUT ROUTING:\n"), block.constData());
        lines += block.mid(22, block.size() - 23);
    }
    QCOMPARE(lines, QByteArray("2 2\n5 5\n"));
    QCOMPARE(c.Drain(150), QByteArray());
}

void TestRouterServer::unroutedOutputIsNotSent()
{
    Unit();
    RouterClient c;
    QVERIFY(c.Connect());
    QVERIFY(c.Prelude().size() > 0);
    MxConfig* b = Unit().Block();
    // The protocol lines used here have no way to say that an output shows nothing. The change is
    // therefore not pushed, and a dump leaves the output out.
    MxMapSet(b->anRouteMap, 4, MX_ROUTE_NONE);
    QCOMPARE(c.Drain(200), QByteArray());
    c.Send("VIDEO OUTPUT ROUTING:\n\n");
    QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
    QByteArray dump = c.Next();
    QVERIFY(dump.startsWith("VIDEO OUTPUT ROUTING:\n0 "));
    QVERIFY2(!dump.contains("\n4 "), dump.constData());
    // Coming back from unrouted to an input is a change that can be told, so the push appears
    // again.
    MxMapSet(b->anRouteMap, 4, 2);
    QCOMPARE(c.Next(), Routing({"4 2"}));
}

void TestRouterServer::labelsAreStoredAsCaptions()
{
    std::vector<std::unique_ptr<RouterClient>> clients;
    ConnectAll(clients, 2);
    // Input 3's empty label is its default, which it has: a line that changes nothing,
    // left out of the echo.
    const QByteArray request = "INPUT LABELS:\n0 Kamera S\xc3\xbc" "d\n1 \xe2\x86\x92 PGM\n2 \n\n";
    const QByteArray echo = "INPUT LABELS:\n0 Kamera S\xc3\xbc" "d\n1 ? PGM\n\n";
    clients[0]->Send(request);
    QCOMPARE(clients[0]->Next(), QByteArray("ACK\n\n"));
    QCOMPARE(clients[0]->Next(), echo);
    QCOMPARE(clients[1]->Next(), echo);
    QCOMPARE(QByteArray(Unit().Block()->acCaptionInput[0]), QByteArray("Kamera S\xfc" "d"));

    clients[1]->Send("OUTPUT LABELS:\n3 " + QByteArray(40, 'L') + "\n\n");
    QCOMPARE(clients[1]->Next(), QByteArray("ACK\n\n"));
    const QByteArray cut = "OUTPUT LABELS:\n3 " + QByteArray(31, 'L') + "\n\n";
    QCOMPARE(clients[1]->Next(), cut);
    QCOMPARE(clients[0]->Next(), cut);

    // The file is written just after the answers went out.
    auto stored = [this](const char* key) {
        QSettings file(CaptionFile(Unit()), QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        return file.value(key).toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(stored("caption/output4"), QString(31, 'L'), 5000);
    QCOMPARE(stored("caption/input1"), QString::fromUtf8("Kamera Süd"));
    QCOMPARE(stored("caption/input2"), QString("? PGM"));
    QCOMPARE(stored("caption/input3"), QString("3"));

    // A new connection, and the unit after a restart, tell the same labels.
    RouterClient later;
    QVERIFY(later.Connect());
    QByteArray prelude = later.Prelude();
    QVERIFY(prelude.contains("INPUT LABELS:\n0 Kamera S\xc3\xbc" "d\n1 ? PGM\n2 3\n"));
    later.Close();
    clients.clear();
    QVERIFY(Unit().Restart());
    QVERIFY(later.Connect());
    QByteArray again = later.Prelude();
    QVERIFY(again.contains("INPUT LABELS:\n0 Kamera S\xc3\xbc" "d\n1 ? PGM\n2 3\n"));
    QVERIFY(again.contains("\n3 " + QByteArray(31, 'L') + "\n"));
}

// Reads blocks until the answer to a ping: whatever the unit had to say before it
// (changes made elsewhere go out before any answer) is taken off.
void Sync(RouterClient& c)
{
    c.Send("PING:\n\n");
    // Bounded, so that a unit which keeps pushing cannot hold the test here. An empty block, from
    // a timeout or a closed connection, ends it as well.
    for (int i = 0; i < 100; ++i) {
        QByteArray block = c.Next();
        if (block.isEmpty() || block == "ACK\n\n") return;
    }
}

// The next block c gets, asking with a ping: the ping's own ACK when the unit had
// nothing else for it.
QByteArray NextOrAck(RouterClient& c)
{
    // Pushes go out before the answer to a ping, so "nothing was pushed" can be shown without
    // waiting for silence.
    c.Send("PING:\n\n");
    QByteArray block = c.Next();
    if (block == "ACK\n\n") return block;
    QByteArray ack = c.Next();
    // One push followed by the ACK gives the push alone. If something else follows, both blocks
    // are joined with "(then)", which fails the caller's comparison and shows what came.
    return ack == "ACK\n\n" ? block : block + "(then)" + ack;
}

void TestRouterServer::FreeAllLocks()
{
    RouterClient c;
    QVERIFY(c.Connect());
    QVERIFY(!c.Prelude().isEmpty());
    QList<QByteArray> all;
    // F frees a lock whichever address holds it, so this also works on locks left by 127.0.0.2.
    for (int j = 0; j < kPorts; ++j) all << QByteArray::number(j) + " F";
    c.Send(Locks(all));
    QVERIFY(c.Next().startsWith("ACK\n\n"));
}

// Two clients on 127.0.0.1 (one machine) and one on 127.0.0.2 (another): a lock is
// the address's, for every connection from it and across reconnects.
void TestRouterServer::locksBelongToTheAddress()
{
    Unit();
    FreeAllLocks();
    RouterClient a1, a2, b;
    QVERIFY(a1.Connect());
    QVERIFY(a2.Connect());
    QVERIFY(b.ConnectFrom("127.0.0.2"));
    for (RouterClient* x : {&a1, &a2, &b}) QVERIFY(!x->Prelude().isEmpty());

    a1.Send(Locks({"1 O"}));
    QCOMPARE(a1.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(a1.Next(), Locks({"1 O"}));
    QCOMPARE(a2.Next(), Locks({"1 O"}));
    QCOMPARE(b.Next(), Locks({"1 L"}));

    // The other connection from the owner's address routes the output.
    a2.Send(Routing({"1 6"}));
    QCOMPARE(a2.Next(), QByteArray("ACK\n\n"));
    for (RouterClient* x : {&a2, &a1, &b}) QCOMPARE(x->Next(), Routing({"1 6"}));

    // The lock outlives every connection of its address; the other address is
    // refused meanwhile.
    a1.Close();
    a2.Close();
    for (const QByteArray& request : {Routing({"1 0"}), Block("OUTPUT LABELS:", {"1 theirs"}), Locks({"1 U"}),
                                      Locks({"1 O"}), Locks({"0 O", "1 O"})}) {
        b.Send(request);
        QCOMPARE(b.Next(), QByteArray("NAK\n\n"));
    }
    QCOMPARE(MxMapGet(Unit().Block()->anRouteMap, 1), uint16_t(6));
    QVERIFY(a1.Connect());
    QVERIFY(a1.Prelude().contains("VIDEO OUTPUT LOCKS:\n0 U\n1 O\n2 U\n"));
    RouterClient b2;
    QVERIFY(b2.ConnectFrom("127.0.0.2"));
    QVERIFY(b2.Prelude().contains("VIDEO OUTPUT LOCKS:\n0 U\n1 L\n2 U\n"));

    // A one-shot client locks and leaves; its address still holds the lock.
    {
        RouterClient oneShot;
        QVERIFY(oneShot.ConnectFrom("127.0.0.2"));
        QVERIFY(!oneShot.Prelude().isEmpty());
        oneShot.Send(Locks({"4 O"}));
        QCOMPARE(oneShot.Next(), QByteArray("ACK\n\n"));
    }
    QCOMPARE(a1.Next(), Locks({"4 L"}));
    QCOMPARE(b.Next(), Locks({"4 O"}));
    QCOMPARE(b2.Next(), Locks({"4 O"}));
    a1.Send(Routing({"4 1"}));
    QCOMPARE(a1.Next(), QByteArray("NAK\n\n"));

    // U from the owner frees; U on a free output is taken without a push.
    a1.Send(Locks({"1 U"}));
    QCOMPARE(a1.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(a1.Next(), Locks({"1 U"}));
    QCOMPARE(b.Next(), Locks({"1 U"}));
    QCOMPARE(b2.Next(), Locks({"1 U"}));
    for (const QByteArray& request : {Locks({"1 U"}), Locks({"1 F"}), Locks({"4 O"}) /* b's own again */}) {
        RouterClient& sender = request == Locks({"4 O"}) ? b : a1;
        sender.Send(request);
        QCOMPARE(sender.Next(), QByteArray("ACK\n\n"));
        for (RouterClient* x : {&a1, &b, &b2}) QCOMPARE(NextOrAck(*x), QByteArray("ACK\n\n"));
    }

    // F from anyone frees; everyone is told U.
    a1.Send(Locks({"4 F"}));
    QCOMPARE(a1.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(a1.Next(), Locks({"4 U"}));
    QCOMPARE(b.Next(), Locks({"4 U"}));
    QCOMPARE(b2.Next(), Locks({"4 U"}));
    // A route the output does not have yet (one it has is answered ACK alone).
    const QByteArray line = MxMapGet(Unit().Block()->anRouteMap, 4) == 2 ? "4 3" : "4 2";
    b.Send(Routing({line}));
    QCOMPARE(b.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(b.Next(), Routing({line}));

    // Locks are kept in memory only: a restart of the unit clears them.
    b.Send(Locks({"5 O"}));
    QCOMPARE(b.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(b.Next(), Locks({"5 O"}));
    for (RouterClient* x : {&a1, &b, &b2}) x->Close();
    QVERIFY(Unit().Restart());
    QVERIFY(b.ConnectFrom("127.0.0.2"));
    QVERIFY(b.Prelude().contains("VIDEO OUTPUT LOCKS:\n0 U\n1 U\n2 U\n3 U\n4 U\n5 U\n"));
}

// In the routes column the position is the output and the digit its input: "40400000" has outputs
// 0 and 2 on input 4 and the others on 0. The answer differs from the push when a line was
// refused, because the sender is also told how the locked output stands, while the other address
// hears only of real changes.
void TestRouterServer::salvoAcrossALockedOutput_data()
{
    QTest::addColumn<QByteArray>("from");     // the sender's address; 127.0.0.2 holds output 1
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");   // what the sender gets
    QTest::addColumn<QByteArray>("pushed");   // what a client of the other address gets, "" for nothing
    QTest::addColumn<QByteArray>("routes");   // the map afterwards, one digit per output
    QTest::addColumn<QByteArray>("caption");  // output 2's caption afterwards (output 1 is "Held")

    const QByteArray ack = "ACK\n\n";
    const QByteArray outLabels = "OUTPUT LABELS:";
    QTest::newRow("the free lines go through, the locked one is told as it stands")
        << QByteArray("127.0.0.1") << Routing({"0 4", "1 4", "2 4"}) << ack + Routing({"0 4", "1 0", "2 4"})
        << Routing({"0 4", "2 4"}) << QByteArray("40400000") << QByteArray("1");
    // The lines are sent from output 7 down to 0 and expected from 0 up, so the answer goes by
    // output number and not by the order of the request.
    QTest::newRow("every output of the block")
        << QByteArray("127.0.0.1") << Routing({"7 3", "6 3", "5 3", "4 3", "3 3", "2 3", "1 3", "0 3"})
        << ack + Routing({"0 3", "1 0", "2 3", "3 3", "4 3", "5 3", "6 3", "7 3"})
        << Routing({"0 3", "2 3", "3 3", "4 3", "5 3", "6 3", "7 3"}) << QByteArray("30333333") << QByteArray("1");
    // Both lines for output 1 are refused, but its state is told once.
    QTest::newRow("locked output named twice") << QByteArray("127.0.0.1") << Routing({"1 2", "3 5", "1 6"})
                                               << ack + Routing({"1 0", "3 5"}) << Routing({"3 5"})
                                               << QByteArray("00050000") << QByteArray("1");
    // With nothing left to apply, the answer is a plain NAK without the state of the locked
    // output.
    QTest::newRow("every line refused") << QByteArray("127.0.0.1") << Routing({"1 4", "1 5"}) << QByteArray("NAK\n\n")
                                        << QByteArray() << QByteArray("00000000") << QByteArray("1");
    // 9 is past the last output, 7. That makes the block itself invalid, so the good line for
    // output 0 is dropped too; only locks are handled line by line.
    QTest::newRow("a bad line still refuses the whole block")
        << QByteArray("127.0.0.1") << Routing({"0 4", "9 4"}) << QByteArray("NAK\n\n") << QByteArray()
        << QByteArray("00000000") << QByteArray("1");
    QTest::newRow("the owner's address routes it") << QByteArray("127.0.0.2") << Routing({"1 7", "2 7"})
                                                   << ack + Routing({"1 7", "2 7"}) << Routing({"1 7", "2 7"})
                                                   << QByteArray("07700000") << QByteArray("1");
    QTest::newRow("output labels: the locked one keeps its label")
        << QByteArray("127.0.0.1") << Block(outLabels, {"1 Mine", "2 Wall"})
        << ack + Block(outLabels, {"1 Held", "2 Wall"}) << Block(outLabels, {"2 Wall"}) << QByteArray("00000000")
        << QByteArray("Wall");
    QTest::newRow("output labels: every line refused")
        << QByteArray("127.0.0.1") << Block(outLabels, {"1 Mine"}) << QByteArray("NAK\n\n") << QByteArray()
        << QByteArray("00000000") << QByteArray("1");
    // The index is that of the locked output on purpose: a lock on output 1 has no say over input
    // 1.
    QTest::newRow("input labels are not bound by output locks")
        << QByteArray("127.0.0.1") << Block("INPUT LABELS:", {"1 Cam"}) << ack + Block("INPUT LABELS:", {"1 Cam"})
        << Block("INPUT LABELS:", {"1 Cam"}) << QByteArray("00000000") << QByteArray("1");
}

// Output 1 (0-based) is locked from 127.0.0.2; a salvo over it applies the rest.
void TestRouterServer::salvoAcrossALockedOutput()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, pushed);
    QFETCH(QByteArray, routes);
    QFETCH(QByteArray, caption);
    Unit();
    FreeAllLocks();
    MxConfig* block = Unit().Block();
    // Every row starts from the same map and captions, whatever the previous one left, so the
    // expected columns hold for a single row run alone as well.
    for (int j = 0; j < kPorts; ++j) MxMapSet(block->anRouteMap, j, 0);
    MxFieldSet(block->acCaptionOutput[1], 32, "Held", 4);
    MxFieldSet(block->acCaptionOutput[2], 32, "1", 1);

    RouterClient holder, local;
    QVERIFY(holder.ConnectFrom("127.0.0.2"));
    QVERIFY(local.Connect());
    for (RouterClient* x : {&holder, &local}) QVERIFY(!x->Prelude().isEmpty());
    holder.Send(Locks({"1 O"}));
    QCOMPARE(holder.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(holder.Next(), Locks({"1 O"}));
    QCOMPARE(local.Next(), Locks({"1 L"}));
    // Takes off whatever the unit may still have to say about the setup, so that the next block
    // belongs to the request under test.
    Sync(holder);
    Sync(local);

    RouterClient& sender = from == "127.0.0.2" ? holder : local;
    RouterClient& other = from == "127.0.0.2" ? local : holder;
    sender.Send(request);
    QByteArray got = sender.Next();
    // A second block is due only after an ACK. After a NAK nothing follows, and reading on would
    // wait out the full 20 seconds.
    if (got == "ACK\n\n") got += sender.Next();
    QCOMPARE(got, answer);
    QCOMPARE(NextOrAck(other), pushed.isEmpty() ? QByteArray("ACK\n\n") : pushed);
    QCOMPARE(NextOrAck(sender), QByteArray("ACK\n\n"));  // nothing more for the sender
    QByteArray map;
    // Gives one digit per output only because no input number here goes beyond 7.
    for (int j = 0; j < kPorts; ++j) map += QByteArray::number(MxMapGet(block->anRouteMap, j));
    QCOMPARE(map, routes);
    QCOMPARE(QByteArray(block->acCaptionOutput[2]), caption);
    // Holds for every row: the one row that may change output 1 sends routes, not labels.
    QCOMPARE(QByteArray(block->acCaptionOutput[1]), QByteArray("Held"));
}

QByteArray NameLine(const QByteArray& name) { return Block("VIDEOHUB DEVICE:", {"Friendly name: " + name}); }

QVariant StoredName(MxTestUnit& unit)
{
    QSettings setup(QString::fromStdString(unit.Path("/home/app/config/setup.ini")), QSettings::IniFormat);
    setup.setIniCodec("UTF-8");
    // A missing key gives an invalid QVariant, which is what the row with the empty name expects.
    return setup.value("system/friendlyname");
}

void TestRouterServer::friendlyName_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("shown");   // the name every client is told, "" when refused or unchanged
    QTest::addColumn<QVariant>("stored");    // system/friendlyname afterwards
    const QByteArray longest(kMxRouterNameMax, 'n');
    QTest::newRow("set") << NameLine("Studio A") << QByteArray("Studio A") << QVariant("Studio A");
    QTest::newRow("UTF-8") << NameLine("B\xc3\xbchne 2") << QByteArray("B\xc3\xbchne 2")
                           << QVariant(QString::fromUtf8("Bühne 2"));
    QTest::newRow("at its longest") << NameLine(longest) << longest << QVariant(QString(longest));
    // Taken with an ACK but not pushed, because nothing changed. It shares its empty shown column
    // with the refused rows, so the test tells them apart by the request.
    QTest::newRow("the same name again") << NameLine("Before") << QByteArray() << QVariant("Before");
    // An empty name removes the key, and clients are told the unit's address, which stands in for
    // a name that is not set.
    QTest::newRow("empty gives the default back") << NameLine("") << QByteArray("192.168.0.80") << QVariant();
    QTest::newRow("too long") << NameLine(longest + "n") << QByteArray() << QVariant("Before");
    QTest::newRow("control character") << NameLine("a\x07z") << QByteArray() << QVariant("Before");
    QTest::newRow("not UTF-8") << NameLine("B\xfchne") << QByteArray() << QVariant("Before");
    // The name line alone would be accepted; the read-only line beside it refuses the block.
    QTest::newRow("another device line") << Block("VIDEOHUB DEVICE:", {"Friendly name: x", "Video outputs: 9"})
                                         << QByteArray() << QVariant("Before");
}

// The name is kept in setup.ini, pushed to every client of every address and shown
// in the prelude; a name that is refused changes nothing.
void TestRouterServer::friendlyName()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, shown);
    QFETCH(QVariant, stored);
    Unit();
    RouterClient sender, same, other;
    QVERIFY(sender.Connect());
    QVERIFY(same.Connect());
    QVERIFY(other.ConnectFrom("127.0.0.2"));
    for (RouterClient* x : {&sender, &same, &other}) QVERIFY(!x->Prelude().isEmpty());
    sender.Send(NameLine("Before"));
    QCOMPARE(sender.Next(), QByteArray("ACK\n\n"));
    for (RouterClient* x : {&sender, &same, &other}) Sync(*x);

    sender.Send(request);
    const bool refused = shown.isEmpty() && stored == QVariant("Before") && request != NameLine("Before");
    QCOMPARE(sender.Next(), QByteArray(refused ? "NAK\n\n" : "ACK\n\n"));
    const QByteArray push = shown.isEmpty() ? QByteArray("ACK\n\n") : MxRouterNameBlock(shown);
    for (RouterClient* x : {&sender, &same, &other}) QCOMPARE(NextOrAck(*x), push);
    // Written by the store queue on its own time (paced: every row saves twice).
    QTRY_COMPARE_WITH_TIMEOUT(StoredName(Unit()), stored, 20000);

    RouterClient later;
    QVERIFY(later.ConnectFrom("127.0.0.2"));
    const QByteArray name = shown.isEmpty() ? QByteArray("Before") : shown;
    QVERIFY(later.Prelude().contains("\nModel name: Matrix Switcher 8x8\nFriendly name: " + name + "\nUnique ID: "));
    later.Send("VIDEOHUB DEVICE:\n\n");
    QCOMPARE(later.Next(), QByteArray("ACK\n\n"));
    QVERIFY(later.Next().contains("\nFriendly name: " + name + "\n"));
}

void TestRouterServer::friendlyNameSurvivesARestart()
{
    RouterClient c;
    QVERIFY(Unit().Running());
    QVERIFY(c.Connect());
    QVERIFY(!c.Prelude().isEmpty());
    c.Send(NameLine("Rack 3 \xe2\x80\x93 left"));
    QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
    // The push is read before the restart, so the change is known to have been handled by then.
    QCOMPARE(c.Next(), MxRouterNameBlock("Rack 3 \xe2\x80\x93 left"));
    c.Close();
    QVERIFY(Unit().Restart());
    QVERIFY(c.Connect());
    QVERIFY(c.Prelude().contains("\nFriendly name: Rack 3 \xe2\x80\x93 left\n"));
    // The unit's other keys are untouched.
    QSettings setup(QString::fromStdString(Unit().Path("/home/app/config/setup.ini")), QSettings::IniFormat);
    // Storing the name writes to the file that also holds the port count, and that must come
    // through unharmed.
    QCOMPARE(setup.value("system/port").toInt(), kPorts);
}

// Every block of the prelude can be asked for and comes back as the prelude had it;
// the status blocks, which the prelude leaves out, say every port is there.
void TestRouterServer::askedForBlocks()
{
    Unit();
    RouterClient c;
    QVERIFY(c.ConnectFrom("127.0.0.2"));
    QByteArray prelude = c.Prelude();
    QList<QByteArray> blocks;
    for (int at = 0; at < prelude.size();) {
        int end = prelude.indexOf("\n\n", at);
        // Stops on a prelude that does not end in an empty line, where indexOf gives -1 and at
        // would go backwards.
        QVERIFY(end > at);
        blocks << prelude.mid(at, end + 2 - at);
        at = end + 2;
    }
    // Preamble, device, input labels, output labels, locks, routing, configuration and the end
    // mark. With the two status blocks added below, ten are asked for.
    QCOMPARE(blocks.size(), 8);
    QByteArray inputs = "VIDEO INPUT STATUS:\n", outputs = "VIDEO OUTPUT STATUS:\n";
    for (int j = 0; j < kPorts; ++j) {
        inputs += QByteArray::number(j) + " BNC\n";
        outputs += QByteArray::number(j) + " BNC\n";
    }
    blocks << inputs + "\n" << outputs + "\n";
    for (const QByteArray& block : blocks) {
        // Keeps the header line and adds the empty line, which turns a block with contents into
        // the request for it.
        c.Send(block.left(block.indexOf('\n') + 1) + "\n");
        QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
        QCOMPARE(c.Next(), block);
    }
    QCOMPARE(NextOrAck(c), QByteArray("ACK\n\n"));
}

// With 8 ports, index 8 is the first one past the end. Rows that join a good line with a bad one
// show that the good one is not applied either, and the last row sends a line meant to be over the
// framer's limit.
void TestRouterServer::nakAppliesNothing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("unknown header") << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n0 1\n\n");
    QTest::newRow("status is read-only") << QByteArray("VIDEO INPUT STATUS:\n0 BNC\n\n");
    QTest::newRow("output past the last") << Routing({"8 0"});
    QTest::newRow("input past the last") << Routing({"0 8"});
    QTest::newRow("malformed line") << Routing({"0 one"});
    QTest::newRow("good line and bad line") << Routing({"0 5", "9 5"});
    QTest::newRow("label past the last") << Block("INPUT LABELS:", {"0 good", "8 bad"});
    QTest::newRow("lock word") << Locks({"0 X"});
    QTest::newRow("line too long") << Block("INPUT LABELS:", {"0 " + QByteArray(5000, 'x')});
}

// A NAKed block changes nothing and is echoed to nobody: the other client's next
// block is the answer to its own ping.
void TestRouterServer::nakAppliesNothing()
{
    QFETCH(QByteArray, request);
    std::vector<std::unique_ptr<RouterClient>> c;
    ConnectAll(c, 2);
    MxConfig* b = Unit().Block();
    // Input 2 is not asked for by any of the rows, so a route applied by mistake would show in the
    // map.
    QVERIFY(RouteInBlockAndAwait(b, {{0, 2}}, Clients(c)));
    // All 32 bytes are kept, not just the text, so a change behind the closing zero would be
    // noticed too.
    QByteArray before(b->acCaptionInput[0], 32);

    c[0]->Send(request);
    QCOMPARE(c[0]->Next(), QByteArray("NAK\n\n"));
    c[1]->Send("PING:\n\n");
    QCOMPARE(c[1]->Next(), QByteArray("ACK\n\n"));
    QCOMPARE(MxMapGet(b->anRouteMap, 0), uint16_t(2));
    QCOMPARE(QByteArray(b->acCaptionInput[0], 32), before);
    // The connection goes on.
    c[0]->Send("PING:\n\n");
    QCOMPARE(c[0]->Next(), QByteArray("ACK\n\n"));
}

void TestRouterServer::blocksSplitAtEveryOffset()
{
    Unit();
    RouterClient c;
    QVERIFY(c.Connect());
    QVERIFY(!c.Prelude().isEmpty());
    // Inputs 4 and 5 by turns, so that every block is a change (and echoed).
    int input = MxMapGet(Unit().Block()->anRouteMap, 2) == 4 ? 5 : 4;
    for (const char* end : {"\n", "\r\n", "\r"}) {
        for (int cut = 1;; ++cut, input = 9 - input) {
            const QByteArray line = "2 " + QByteArray::number(input);
            const QByteArray request = QByteArray("VIDEO OUTPUT ROUTING:") + end + " " + line + end + end;
            if (cut >= request.size()) break;
            c.Send(request.left(cut));
            QVERIFY(MxPeerHasRead(c.Fd()));  // the two pieces read apart
            c.Send(request.mid(cut));
            QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
            QCOMPARE(c.Next(), Routing({line}));
        }
    }
}

void TestRouterServer::severalBlocksInOneSegment()
{
    std::vector<std::unique_ptr<RouterClient>> c;
    ConnectAll(c, 2);
    c[0]->Send("PING:\n\n" + Routing({"3 1"}) + "NO SUCH BLOCK:\n1 2\n\n" + "CONFIGURATION:\n\n" +
               Routing({"3 0"}) + "PING:\n\n");
    // Six requests give nine blocks: one for each ping and for the unknown header, two for each
    // route and for the configuration. They come in the order of the requests, and the refused
    // block in the middle does not stop those behind it.
    const QList<QByteArray> answers = {"ACK\n\n", "ACK\n\n", Routing({"3 1"}), "NAK\n\n", "ACK\n\n",
                                       "CONFIGURATION:\nTake Mode: false\n\n", "ACK\n\n", Routing({"3 0"}),
                                       "ACK\n\n"};
    for (const QByteArray& want : answers) QCOMPARE(c[0]->Next(), want);
    // The other client hears of both routes one by one, although the second replaced the first
    // within the same send. Pings, dumps and the refused block bring it nothing.
    QCOMPARE(c[1]->Next(), Routing({"3 1"}));
    QCOMPARE(c[1]->Next(), Routing({"3 0"}));
}

void TestRouterServer::clientThatStopsReadingIsClosed()
{
    Unit();
    RouterClient slow;
    // A small receive buffer fills after a few answers, so the unsent rest has to pile up on the
    // unit's side.
    QVERIFY(slow.Connect(9990, 4096));
    // 18 bytes * 4000 = 72000 bytes of requests, each of which asks for a whole device block, so
    // the answers are far larger than what is sent.
    QByteArray flood = QByteArray("VIDEOHUB DEVICE:\n\n").repeated(4000);
    // With a timeout of 0, ClosedByPeer reads nothing, which keeps this client from draining its
    // backlog by accident. At most 15 * 4000 = 60000 requests are sent.
    for (int i = 0; i < 15 && !slow.ClosedByPeer(0); ++i) slow.Send(flood);
    QVERIFY(slow.ResetWhileNotReading(10000));

    // Closing the slow client must not have disturbed the endpoint, so a new one still gets its
    // prelude and an answer.
    RouterClient other;
    QVERIFY(other.Connect());
    QVERIFY(!other.Prelude().isEmpty());
    other.Send("PING:\n\n");
    QCOMPARE(other.Next(), QByteArray("ACK\n\n"));
}

// Needs a QCoreApplication without a display: the client's waits and the repeated checks run its
// event loop.
QTEST_GUILESS_MAIN(TestRouterServer)
#include "tst_routerserver.moc"
