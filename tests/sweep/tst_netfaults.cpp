// Sockets and System V IPC failing on demand in the running unit, each without
// exhausting the real resource: EMFILE at accept (TCP and the local socket), a
// failed, short or interrupted send, a lost datagram reply, a full reply queue, and
// no shared block at start.
// Each time the unit says or does what its documents promise and serves on.
#include "sweeptest.h"
#include "../protocols/mxwire.h"
#include "../router/routerclient.h"
#include "core/mxconfig.h"
#include "core/mxqueue.h"
#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"

#include <QtTest>
#include <cerrno>
#include <sys/msg.h>

namespace {

// The reply of a text command on a fresh TCP connection.
QByteArray AskTcp(const QByteArray& cmd, int replyBytes)
{
    const int fd = MxWire::ConnectTcp(5000);
    if (fd < 0) return "no connection";
    MxWriteAll(fd, cmd);
    const QByteArray got = MxReadBytes(fd, replyBytes, 10000);
    ::close(fd);
    return got;
}

// The input (1-based, 0 for none) on output o (1-based) in the live map.
int InputOn(MxTestUnit& unit, int o)
{
    const uint16_t v = MxMapGet(unit.Block()->anRouteMap, o - 1);
    return v == MX_ROUTE_NONE ? 0 : v + 1;
}

// The prelude a new router client gets.
QByteArray Prelude()
{
    RouterClient c;
    return c.Connect() ? c.Prelude() : QByteArray();
}

} // namespace

class TestNetFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void badFaultLineArmsNothing();
    void acceptAtTheLimitServesLater_data();
    void acceptAtTheLimitServesLater();
    void sendFaults_data();
    void sendFaults();
    void udpReplyLost();
    void replyQueueFull();
    void sharedBlockCannotBeHad_data();
    void sharedBlockCannotBeHad();

private:
    std::unique_ptr<MxTestUnit> m_unit;
    std::unique_ptr<MxFaultHook> m_hook;
};

void TestNetFaults::initTestCase()
{
    m_unit.reset(new MxTestUnit);
    m_unit->SetSetup({"system/port=8"});
    QVERIFY2(m_unit->Start(), m_unit->Output().constData());
    m_hook.reset(new MxFaultHook(*m_unit));
    MxSetBoardRoot(m_unit->Board().Dir());  // for the local requests
}

void TestNetFaults::cleanupTestCase()
{
    m_hook.reset();
    if (m_unit->Running()) QCOMPARE(m_unit->Stop(), 0);
}

void TestNetFaults::badFaultLineArmsNothing()
{
    for (const QByteArray& bad : {QByteArray("sendd nth=1\n"), QByteArray("send nth=0\n"), QByteArray("send err=EWHAT\n"),
                                  QByteArray("accept nth=1\nsend when=2\n")}) {
        QVERIFY(!m_hook->Arm(bad));
        QVERIFY2(m_hook->Said().endsWith(" cannot be read"), m_hook->Said().constData());
        // The good line before the bad one was not armed either.
        QVERIFY(!Prelude().isEmpty());
        QByteArray report;
        QVERIFY(m_hook->Arm("", &report));
        QCOMPARE(report, QByteArray());
    }
}

void TestNetFaults::acceptAtTheLimitServesLater_data()
{
    QTest::addColumn<QByteArray>("listener");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("5000 EMFILE") << QByteArray("tcp:5000") << QByteArray("EMFILE");
    QTest::newRow("5000 ENFILE") << QByteArray("tcp:5000") << QByteArray("ENFILE");
    QTest::newRow("9990 EMFILE") << QByteArray("tcp:9990") << QByteArray("EMFILE");
    QTest::newRow("9990 ENOBUFS") << QByteArray("tcp:9990") << QByteArray("ENOBUFS");
    QTest::newRow("local EMFILE") << QByteArray("unix:mxswitch.sock") << QByteArray("EMFILE");
}

void TestNetFaults::acceptAtTheLimitServesLater()
{
    QFETCH(QByteArray, listener);
    QFETCH(QByteArray, err);
    // Three accepts in a row fail; the connection waits in the backlog meanwhile.
    QVERIFY(m_hook->Arm("accept times=3 err=" + err + " path=" + listener + "\n"));
    QByteArray got;
    std::string reply;
    if (listener == "tcp:5000") {
        got = AskTcp("3x4.", 3);
    } else if (listener == "tcp:9990") {
        RouterClient c;
        QVERIFY(c.Connect(9990));
        got = c.Prelude();
    } else {
        MxLocalRequest("salvo 2:3", &reply, 10000);
    }
    QByteArray report;
    QVERIFY(m_hook->Arm("", &report));
    if (listener == "tcp:5000") {
        QCOMPARE(got, QByteArray("OK."));
        QCOMPARE(InputOn(*m_unit, 4), 3);
    } else if (listener == "tcp:9990") {
        QCOMPARE(got, Prelude());
    } else {
        QCOMPARE(QByteArray(reply.c_str()), QByteArray("OK"));
        QCOMPARE(InputOn(*m_unit, 2), 3);
    }
    int seen = 0, failed = 0;
    QVERIFY2(MxFaultHook::Counts(report, &seen, &failed), report.constData());
    QCOMPARE(failed, 3);
    QVERIFY(seen >= 4);
    QVERIFY(m_unit->Running());
}

void TestNetFaults::sendFaults_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("kept");  // the connection stays
    QTest::newRow("EAGAIN") << QByteArray("send err=EAGAIN") << true;
    QTest::newRow("EAGAIN five times") << QByteArray("send err=EAGAIN times=5") << true;
    QTest::newRow("EINTR") << QByteArray("send err=EINTR times=3") << true;
    QTest::newRow("short, 7 bytes") << QByteArray("send short=7") << true;
    QTest::newRow("short, 1 byte ten times") << QByteArray("send short=1 times=10") << true;
    QTest::newRow("nothing sent") << QByteArray("send short=0 times=2") << true;
    QTest::newRow("peer reset") << QByteArray("send err=ECONNRESET") << false;
    QTest::newRow("broken pipe") << QByteArray("send err=EPIPE") << false;
}

void TestNetFaults::sendFaults()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, kept);
    // The router client's prelude (one big send) and a routing block, then a text
    // reply on TCP 5000.
    const QByteArray clean = Prelude();
    QVERIFY(m_hook->Arm(fault + " path=tcp:9990 peer\n"));
    RouterClient c;
    QVERIFY(c.Connect());
    if (kept) {
        QCOMPARE(c.Prelude(), clean);
        c.Send("VIDEO OUTPUT ROUTING:\n4 1\n\n");
        QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
        QCOMPARE(c.Next(), QByteArray("VIDEO OUTPUT ROUTING:\n4 1\n\n"));
    } else {
        QVERIFY(c.ClosedByPeer(10000));
    }
    QVERIFY(m_hook->Arm(fault + " path=tcp:5000 peer\n"));
    const int fd = MxWire::ConnectTcp(5000);
    QVERIFY(fd >= 0);
    MxWriteAll(fd, "7x6&8.");
    const QByteArray got = MxReadBytes(fd, 3, 10000);
    if (kept) QCOMPARE(got, QByteArray("OK."));
    else QCOMPARE(got, QByteArray());  // closed at the first send: nothing half-sent
    ::close(fd);

    QByteArray report;
    QVERIFY(m_hook->Arm("", &report));
    int seen = 0, failed = 0;
    QVERIFY2(MxFaultHook::Counts(report, &seen, &failed), report.constData());
    QVERIFY2(failed >= 1, report.constData());
    // Whatever became of the connections, the changes were made and every way answers.
    if (kept) QCOMPARE(InputOn(*m_unit, 5), 2);
    QTRY_COMPARE(InputOn(*m_unit, 8), 7);
    QCOMPARE(InputOn(*m_unit, 6), 7);
    QCOMPARE(AskTcp("7?.", 6), QByteArray("7x6&8."));
    QVERIFY(Prelude().contains("\n7 6\n"));
    // For the next row.
    QCOMPARE(AskTcp("1x5&6&8.", 3), QByteArray("OK."));
}

void TestNetFaults::udpReplyLost()
{
    QVERIFY(m_hook->Arm("send err=ENOBUFS path=udp:4002\n"));
    MxWire w(*m_unit, MxWire::Udp, 4002);
    QVERIFY(w.ok());
    w.Send("2x7.");
    QCOMPARE(w.ReadFor(500), QByteArray());  // absence is the point: the reply was dropped
    QCOMPARE(InputOn(*m_unit, 7), 2);  // the command was carried out all the same
    w.Send("3x7.");
    QCOMPARE(w.Read(3), QByteArray("OK."));
    QCOMPARE(InputOn(*m_unit, 7), 3);
    QByteArray report;
    QVERIFY(m_hook->Arm("", &report));
    QVERIFY2(report.contains(", failed 1\n"), report.constData());
}

void TestNetFaults::replyQueueFull()
{
    const int reply = msgget(MX_MSG_KEY_REPLY, 0);
    QVERIFY(reply >= 0);
    MxReadFor(m_unit->Matrix(), 100);  // the frames so far
    QVERIFY(m_hook->Arm("msgsnd err=EAGAIN\n"));
    MxWriteAll(m_unit->Matrix(), "first");
    // Armed again (counting afresh) until a report says the relay's send failed.
    QByteArray report;
    QElapsedTimer t;
    t.start();
    do QVERIFY(m_hook->Arm("msgsnd err=EAGAIN\n", &report));
    while (!report.contains(", failed 1\n") && t.elapsed() < 10000);
    QVERIFY2(report.contains(", failed 1\n"), report.constData());
    QVERIFY(m_hook->Arm(""));
    MxWriteAll(m_unit->Matrix(), "second");
    QByteArray got;
    t.restart();
    while (t.elapsed() < 10000 && !got.contains("second")) {
        MxQueueMessage m;
        const ssize_t n = msgrcv(reply, &m, MX_MSG_BODY, 0, IPC_NOWAIT);
        if (n > 0) got.append(reinterpret_cast<const char*>(m.data), m.length);
        else QTest::qWait(10);
    }
    QCOMPARE(got, QByteArray("second"));
    QCOMPARE(AskTcp("8x1.", 3), QByteArray("OK."));
}

void TestNetFaults::sharedBlockCannotBeHad_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("shmat ENOMEM") << QByteArray("shmat err=ENOMEM\n");
    QTest::newRow("shmget ENOSPC") << QByteArray("shmget err=ENOSPC\n");
}

void TestNetFaults::sharedBlockCannotBeHad()
{
    QFETCH(QByteArray, fault);
    // Key 1 and the ports are the namespace's: the shared unit goes first.
    if (m_unit->Running()) QCOMPARE(m_unit->Stop(), 0);
    MxTestUnit unit;
    MxFaultHook hook(unit);
    QVERIFY(hook.Write(fault));
    QVERIFY(!unit.Start());
    QCOMPARE(unit.Stop(), 1);
    QVERIFY2(!unit.Running(), unit.Output().constData());
    QVERIFY2(unit.Output().contains("faults 0: 1 armed\n"), unit.Output().constData());
    QVERIFY2(unit.Output().contains("the shared state block (System V key 1) cannot be had"), unit.Output().constData());
    // What the failed start left behind does not stop the next one.
    QVERIFY(hook.Write(""));
    QVERIFY2(unit.Start(), unit.Output().constData());
    const int code = unit.Stop();
    QVERIFY2(code == 0, unit.Output().constData());
}

QTEST_GUILESS_MAIN(TestNetFaults)
#include "tst_netfaults.moc"
