// Bad input on every way in of one running unit: random and adversarial bytes on
// both control ports, over TCP (10 MB without a terminator, half EB90 frames, a
// client that never reads its replies, connections dropped mid-command) and as UDP
// datagrams (empty, one byte, 65,507 bytes, bursts on all eight ports). After each
// attack the unit still answers a query correctly on every way in and nothing it
// stores has changed: no attack carries a valid command.
#include "mxpeerread.h"
#include "mxretry.h"
#include "reliabilitytest.h"

#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"

#include <QtTest>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The routing the unit holds throughout: input 16 on output 16 only.
const QByteArray kQuery = "16?.";
const QByteArray kAnswer = "16x16.";

QByteArray FrameHeader(int declared)
{
    QByteArray f("\xEB\x90", 2);
    f.append(char(declared >> 8));
    f.append(char(declared & 0xFF));
    return f;
}

// Sends bytes on a TCP connection without reading anything back, for at most ms.
void Flood(int fd, const QByteArray& bytes, int ms)
{
    QElapsedTimer t;
    t.start();
    int off = 0;
    while (off < bytes.size() && t.elapsed() < ms) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (MxPollRetry(&p, 1, 20) <= 0) continue;
        ssize_t n = MxSendRetry(fd, bytes.constData() + off, size_t(qMin(65536, bytes.size() - off)), MSG_NOSIGNAL);
        if (n > 0) off += int(n);
        else if (n < 0 && errno != EAGAIN) break;
    }
}

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void attack_data();
    void attack();

private:
    void CheckUnharmed();
    MxTestUnit m_unit;
    QMap<QString, QByteArray> m_stored;
    QByteArray m_block;
    int m_attacks = 0;
};

using Attack = std::function<void(MxTestUnit&)>;
Q_DECLARE_METATYPE(Attack)

void TestBadInput::initTestCase()
{
    m_unit.SetSetup({"system/port=16", "system/scene=10"});
    QVERIFY(m_unit.Start({"ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=16"}));
    MxWire w(m_unit, MxWire::Tcp);
    QCOMPARE(MxAsk(w, "0all.16x16.save1.", 9), QByteArray("OK.OK.OK."));
    QByteArray live(32, char(0xFF));
    live[30] = 15;
    live[31] = 0;
    // Committed: the map last sent is the live one, so no commit is still to come;
    // and the save has landed (scene 1 and its splice list, written by the store queue
    // on its own time), so the files are taken as they stay.
    QTRY_COMPARE_WITH_TIMEOUT(MxFile(m_unit.Path("/home/app/data/scene0")), live, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(MxFile(m_unit.Path("/home/app/data/scene1")), live, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(MxFile(m_unit.Path("/home/app/data/splice1.ini")), QByteArray(4 * 16, '\0'), 20000);
    // The event log puts its records on flash on its own pace: the files are taken
    // once its newest record is there.
    std::string newest;
    MxSetBoardRoot(m_unit.Board().Dir());
    QVERIFY(MxLocalRequest("log 0 1", &newest, 5000));
    const QByteArray seq = QByteArray::fromStdString(newest).split(' ').value(1);
    QVERIFY(seq.toULongLong() > 0);
    const auto landed = [&] {
        const QByteArray ring = "\n" + MxFile(m_unit.Path("/home/app/data/events0.log")) + "\n" +
                                MxFile(m_unit.Path("/home/app/data/events1.log"));
        return ring.contains("\n" + seq + " ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(landed(), 20000);
    m_stored = MxStoredFiles(m_unit.Board().Dir());
    m_block = QByteArray(reinterpret_cast<const char*>(m_unit.Block()), int(sizeof(MxConfig)));
}

void TestBadInput::cleanupTestCase()
{
    qInfo("attacks survived: %d; unit RSS at the end %ld KiB", m_attacks, MxRssKb(m_unit.Pid()));
    const int code = m_unit.Stop();
    QVERIFY2(code == 0, m_unit.Output().right(3000).constData());
}

void TestBadInput::CheckUnharmed()
{
    QVERIFY2(m_unit.Running(), m_unit.Output().right(2000).constData());
    QList<MxWire::Kind> kinds{MxWire::Control0, MxWire::Control1, MxWire::Tcp};
    for (MxWire::Kind k : kinds) {
        MxWire w(m_unit, k);
        w.Send(QByteArray(4200, '#') + "\r");  // ends whatever an attack left half-sent
        w.Send(kQuery);
        // Replies to the attack and to the line above come first; the query's is last.
        const QByteArray got = MxReadUntil(w.fd(), kAnswer, 20000);
        QVERIFY2(got.endsWith(kAnswer), qPrintable(MxWire::Name(k) + QString(": ") + got.right(200).toHex()));
    }
    for (int port = 4000; port <= 4007; ++port) {
        MxWire w(m_unit, MxWire::Udp, port);
        QCOMPARE(MxAsk(w, kQuery, kAnswer.size()), kAnswer);
    }
    QCOMPARE(MxStoredFiles(m_unit.Board().Dir()), m_stored);
    // The block is as it was, but for the uptime that the unit keeps counting.
    QByteArray now(reinterpret_cast<const char*>(m_unit.Block()), int(sizeof(MxConfig)));
    now.replace(28, 4, m_block.mid(28, 4));
    QVERIFY(now == m_block);
    ++m_attacks;
}

void TestBadInput::attack_data()
{
    QTest::addColumn<Attack>("attack");
    MxBytes rnd(20261218);

    for (int port = 0; port < 2; ++port) {
        const MxWire::Kind k = port == 0 ? MxWire::Control0 : MxWire::Control1;
        const QByteArray name = port == 0 ? "control0 " : "control1 ";
        const QByteArray random = rnd.Random(48 * 1024, true);
        QTest::newRow(name + "random bytes") << Attack([k, random](MxTestUnit& u) {
            MxWire w(u, k);
            for (int i = 0; i < random.size(); i += 4096) {
                w.Send(random.mid(i, 4096));
                w.ReadFor(5);
            }
        });
        QTest::newRow(name + "no terminator") << Attack([k](MxTestUnit& u) {
            MxWire w(u, k);
            w.Send(QByteArray(20000, 'q'));
        });
        QTest::newRow(name + "half frames") << Attack([k](MxTestUnit& u) {
            MxWire w(u, k);
            // Declared lengths of 0 to 4 leave no room for a body; then 4096 and 4097,
            // then a frame that never ends.
            for (int len = 0; len <= 4; ++len) w.Send(FrameHeader(len) + QByteArray(8, '\0'));
            w.Send(FrameHeader(4097) + QByteArray(100, '\x01'));
            w.Send(FrameHeader(4096) + QByteArray(4091, '\x02') + QByteArray(1, '\0'));
            w.Send(FrameHeader(3000) + QByteArray(10, '\x03'));
        });
    }

    const QByteArray random = rnd.Random(256 * 1024, true);
    QTest::newRow("tcp random bytes") << Attack([random](MxTestUnit&) {
        int fd = MxWire::ConnectTcp();
        Flood(fd, random, 10000);
        close(fd);
    });
    QTest::newRow("tcp 10 MB without a terminator") << Attack([](MxTestUnit& u) {
        int fd = MxWire::ConnectTcp();
        Flood(fd, QByteArray(10 * 1024 * 1024, 'q'), 30000);
        MxWire w(u, MxWire::Tcp);  // another client is served meanwhile
        QCOMPARE(MxAsk(w, kQuery, kAnswer.size()), kAnswer);
        close(fd);
    });
    QTest::newRow("tcp half frames") << Attack([](MxTestUnit& u) {
        MxWire w(u, MxWire::Tcp);
        // Each piece read apart from the next.
        w.Send(QByteArray("\xEB", 1));
        QVERIFY(MxPeerHasRead(w.fd()));
        w.Send(FrameHeader(4000) + QByteArray(3, '\x01'));
        QVERIFY(MxPeerHasRead(w.fd()));
        w.Send(FrameHeader(0));
    });
    QTest::newRow("tcp client that never reads") << Attack([](MxTestUnit& u) {
        int fd = MxWire::ConnectTcp();
        Flood(fd, kQuery.repeated(400000), 8000);  // 2.4 MB of replies pile up
        MxWire w(u, MxWire::Tcp);
        QCOMPARE(MxAsk(w, kQuery, kAnswer.size()), kAnswer);
        close(fd);
    });
    QTest::newRow("tcp connections dropped") << Attack([](MxTestUnit&) {
        for (int i = 0; i < 200; ++i) {
            int fd = MxWire::ConnectTcp();
            Flood(fd, kQuery.repeated(50) + "16x", 1000);
            struct linger l = {1, 0};  // reset, with replies pending
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(fd);
        }
    });

    QTest::newRow("udp empty, 1 byte, 65507 bytes") << Attack([](MxTestUnit& u) {
        const QByteArray big = MxBytes(7).Random(65507, true);
        for (int port = 4000; port <= 4007; ++port) {
            MxWire w(u, MxWire::Udp, port);
            w.Send(QByteArray());
            w.Send(QByteArray("\xEB", 1));
            w.Send(QByteArray("q"));
            w.Send(big);
            w.ReadFor(20);
        }
    });
    QTest::newRow("udp 65507 bytes of commands") << Attack([](MxTestUnit& u) {
        MxWire w(u, MxWire::Udp, 4002);
        w.Send((kQuery + "temp.0?.").repeated(65507 / 12));
        w.ReadFor(500);
    });
    QTest::newRow("udp burst on all ports") << Attack([](MxTestUnit& u) {
        MxBytes b(99);
        QList<std::shared_ptr<MxWire>> wires;
        for (int port = 4000; port <= 4007; ++port) wires << std::make_shared<MxWire>(u, MxWire::Udp, port);
        for (int i = 0; i < 2000; ++i) wires[i % 8]->Send(b.Random(1 + int(b.Next() % 1400), true));
    });
}

void TestBadInput::attack()
{
    QFETCH(Attack, attack);
    attack(m_unit);
    CheckUnharmed();
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
