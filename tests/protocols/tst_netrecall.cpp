// Recalls over the network, and many clients at once: a recall holds only the
// client or sender it came from, its frames go to the matrix board in the order of
// a recall from the touch screen (route frame, then the splice frame a second
// later), a recall that follows a waiting one from the same source takes its place,
// and every client gets one reply per command, in order.
#include "mxtestunit.h"
#include "mxwire.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

constexpr int kPorts = 16;
constexpr int kScenes = 10;

// Scene k routes output o (0-based, below 15) to input (o + k) % 15; output 16
// always carries input 16, so "16?." has one answer whatever was recalled.
QByteArray SceneMap(int k)
{
    QByteArray b;
    for (int o = 0; o < kPorts; ++o) {
        const int in = o == kPorts - 1 ? kPorts - 1 : (o + k) % (kPorts - 1);
        b.append(char(in & 0xFF)).append(char(in >> 8));
    }
    return b;
}

QByteArray SpliceList(int k)
{
    return QByteArray(4 * kPorts, char(0x40 + k));
}

QByteArray SpliceFrame(int k)
{
    const int len = 4 * kPorts + 7;
    return QByteArray::fromHex("eb90") + char(len >> 8) + char(len & 0xFF) + QByteArray::fromHex("0031") +
           SpliceList(k) + QByteArray(1, '\0');
}

QByteArray RouteFrame(const QByteArray& map)
{
    QByteArray f = "F00C0000";
    for (int o = 0; o < kPorts; ++o) {
        const int v = uint8_t(map[2 * o]) | (uint8_t(map[2 * o + 1]) << 8);
        f += QByteArray::number(v, 16).toUpper().rightJustified(4, '0');
    }
    return f + "\r\n";
}

} // namespace

class TestNetRecall : public QObject {
    Q_OBJECT

    MxTestUnit m_unit;

    // Reads the matrix port until it has been quiet for ms.
    QByteArray MatrixUntilQuiet(int ms)
    {
        QByteArray all, got;
        while (!(got = MxReadFor(m_unit.Matrix(), ms)).isEmpty()) all += got;
        return all;
    }
    // Reads the matrix port until every one of parts came (in any order).
    QByteArray MatrixUntil(const QByteArrayList& parts, int timeoutMs = 20000)
    {
        QByteArray all;
        QElapsedTimer t;
        t.start();
        auto done = [&] {
            for (const QByteArray& p : parts)
                if (!all.contains(p)) return false;
            return true;
        };
        while (!done() && t.elapsed() < timeoutMs) all += MxReadFor(m_unit.Matrix(), 20);
        return all;
    }

private slots:
    void initTestCase()
    {
        m_unit.SetSetup({"system/port=16", "system/scene=10", "system/baudrate=115200"});
        for (int k = 1; k <= kScenes; ++k) {
            m_unit.Board().WriteFile(m_unit.Path(qPrintable(QString("/home/app/data/scene%1").arg(k))),
                                     SceneMap(k).toStdString());
            m_unit.Board().WriteFile(m_unit.Path(qPrintable(QString("/home/app/data/splice%1.ini").arg(k))),
                                     SpliceList(k).toStdString());
        }
        QVERIFY(m_unit.Start());
        // The start commit (scene 0 is not there: every output on input 1). Each test
        // then leaves the matrix port with nothing more to come.
        const QByteArray start = RouteFrame(QByteArray(2 * kPorts, '\0')).repeated(2);
        QVERIFY(MxReadUntil(m_unit.Matrix(), start, 20000).endsWith(start));
    }

    void cleanupTestCase()
    {
        QVERIFY(m_unit.Running());
        QCOMPARE(m_unit.Stop(), 0);
    }

    // The routing goes out first, the splice layout a second after it, and the
    // recall is answered once its layout was loaded.
    void recallFrames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("scene");
        QTest::newRow("tcp") << int(MxWire::Tcp) << 3;
        QTest::newRow("udp") << int(MxWire::Udp) << 4;
    }

    void recallFrames()
    {
        QFETCH(int, kind);
        QFETCH(int, scene);
        MxWire w(m_unit, MxWire::Kind(kind));
        QVERIFY(w.ok());
        QElapsedTimer t;
        t.start();
        w.Send("recall" + QByteArray::number(scene) + ".");
        const QByteArray route = RouteFrame(SceneMap(scene)).repeated(2);
        QCOMPARE(MxReadBytes(m_unit.Matrix(), route.size(), 20000), route);
        const QByteArray splice = SpliceFrame(scene);
        QByteArray got = MxReadBytes(m_unit.Matrix(), 1, 20000);
        // The route frame went out after the command was sent: the splice frame a
        // second after that is at least as late from the send.
        const qint64 spliceAt = t.elapsed();
        got += MxReadBytes(m_unit.Matrix(), splice.size() - got.size(), 20000);
        QCOMPARE(got, splice);
        QVERIFY2(spliceAt >= 990, qPrintable(QString("splice %1 ms after the command").arg(spliceAt)));
        QCOMPARE(w.Read(3, 20000), QByteArray("OK."));
        QCOMPARE(MatrixUntilQuiet(300), QByteArray());  // nothing after them
    }

    // While one client's recall waits, its own next command waits with it, and
    // everyone else is answered.
    void recallHoldsOnlyItsSource_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("scene");
        QTest::newRow("tcp") << int(MxWire::Tcp) << 5;
        QTest::newRow("udp") << int(MxWire::Udp) << 7;
    }

    void recallHoldsOnlyItsSource()
    {
        QFETCH(int, kind);
        QFETCH(int, scene);
        MxWire recalling(m_unit, MxWire::Kind(kind));
        MxWire tcp(m_unit, MxWire::Tcp);
        MxWire udp(m_unit, MxWire::Udp, 4005);
        QVERIFY(recalling.ok() && tcp.ok() && udp.ok());
        recalling.Send("recall" + QByteArray::number(scene) + ".16?.");
        const QByteArray route = RouteFrame(SceneMap(scene)).repeated(2);
        QCOMPARE(MxReadBytes(m_unit.Matrix(), route.size(), 20000), route);  // the recall began
        tcp.Send("16?.");
        udp.Send("16?.");
        QCOMPARE(tcp.Read(6), QByteArray("16x16."));
        QCOMPARE(udp.Read(6), QByteArray("16x16."));
        QCOMPARE(recalling.ReadFor(0), QByteArray());  // still waiting
        QCOMPARE(recalling.Read(9, 4000), QByteArray("OK.16x16."));
        const QByteArray splice = SpliceFrame(scene);
        QCOMPARE(MxReadBytes(m_unit.Matrix(), splice.size(), 20000), splice);
    }

    // One datagram or read holding twenty recalls waits one second, not twenty:
    // every recall is answered, only the last one's splice layout is sent, and the
    // live routing is the last scene's.
    void recallBurstSupersedes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("tcp") << int(MxWire::Tcp);
        QTest::newRow("udp") << int(MxWire::Udp);
    }

    void recallBurstSupersedes()
    {
        QFETCH(int, kind);
        MxWire w(m_unit, MxWire::Kind(kind));
        QVERIFY(w.ok());
        QByteArray burst;
        for (int i = 0; i < 20; ++i) burst += ">r" + QByteArray::number(1 + i % 3) + ".";
        burst += ">r6.16?.";
        w.Send(burst);
        const QByteArray replies = QByteArray("OK.").repeated(21) + "16x16.";
        QCOMPARE(w.Read(replies.size(), 20000), replies);
        // The last scene's routing and splice layout; then a second and a half in which
        // no other splice frame comes (splice frames go at least a second apart).
        QByteArray matrix = MatrixUntil({RouteFrame(SceneMap(6)).repeated(2), SpliceFrame(6)});
        matrix += MatrixUntilQuiet(1500);
        QCOMPARE(matrix.count(QByteArray::fromHex("eb90004700")), 1);
        QVERIFY(matrix.contains(SpliceFrame(6)));
        QVERIFY(matrix.endsWith(RouteFrame(SceneMap(6)).repeated(2)) || matrix.endsWith(SpliceFrame(6)));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m_unit.Block()->anRouteMap), 2 * kPorts), SceneMap(6));
    }

    // Many clients and senders at once, each with a run of commands that holds a
    // recall in the middle: one reply per command, in order, for every one of them.
    void manyClientsInOrder()
    {
        constexpr int kTcp = 40;
        constexpr int kUdp = 16;
        std::vector<std::unique_ptr<MxWire>> wires;
        std::vector<QByteArray> expect;
        for (int i = 0; i < kTcp + kUdp; ++i) {
            const bool tcp = i < kTcp;
            wires.emplace_back(new MxWire(m_unit, tcp ? MxWire::Tcp : MxWire::Udp, 4000 + i % 8));
            QVERIFY(wires.back()->ok());
            const int scene = 1 + i % kScenes;
            QByteArray cmds = "16?." + QByteArray::number(1 + i % 15) + "x" + QByteArray::number(1 + i % 15) +
                              ".0?.recall" + QByteArray::number(scene) + ".16?.temp.";
            expect.push_back("16x16.OK.ERR.OK.16x16.ERR.");
            wires.back()->Send(cmds);
        }
        for (size_t i = 0; i < wires.size(); ++i) {
            const QByteArray got = wires[i]->Read(expect[i].size(), 10000);
            QVERIFY2(got == expect[i], qPrintable(QString("client %1: %2").arg(i).arg(QString(got))));
        }
        for (auto& w : wires) QCOMPARE(w->ReadFor(50), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestNetRecall)
#include "tst_netrecall.moc"
