// The switch commit against a real pseudo-terminal read from the matrix board's
// side, the GPIO record and the scene 0 file. Most cases call MxDoSwitch from the
// test itself, once per 10 ms as the pass loop does, so that every frame can be
// tied to the call that sent it; those run on the test clock, which moves only when
// the test (or a recall's pause) moves it, so every timing rule is checked exactly
// and without waiting. The recall from another thread runs on the real clock.
#include "core/qmxcomm.h"
#include "enginetest.h"
#include "mxtestunit.h"
#include "platform/mxclock.h"

#include <QtTest>
#include <climits>
#include <memory>
#include <thread>

namespace {

// Milliseconds of the unit's clock since it was made.
struct TestElapsed {
    uint64_t start = MxClockMs();
    qint64 elapsed() const { return qint64(MxClockMs() - start); }
};

// One MxDoSwitch call and what reached the matrix port during it.
struct Call {
    uint32_t before = 0;
    uint32_t after = 0;
    QByteArray bytes;
};

QVector<uint16_t> Pattern(int n)
{
    QVector<uint16_t> map(n);
    for (int j = 0; j < n; ++j) map[j] = j % 5 == 4 ? MX_ROUTE_NONE : uint16_t((j * 7) % n);
    return map;
}

QByteArray SpliceList(int n)
{
    QByteArray list(4 * n, '\0');
    for (int i = 0; i < list.size(); ++i) list[i] = char(i * 37 + 1);
    return list;
}

// Reads the matrix port with arrival times until `until` shows up or timeoutMs.
struct Arrival {
    qint64 ms;
    QByteArray bytes;
};

QVector<Arrival> ReadTimed(int fd, const QByteArray& until, int timeoutMs)
{
    QVector<Arrival> got;
    QByteArray all;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs && !all.contains(until)) {
        QByteArray b = Drain(fd);
        if (!b.isEmpty()) {
            got.append({t.elapsed(), b});
            all += b;
        }
        QThread::msleep(2);
    }
    return got;
}

} // namespace

class TestCommit : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void routeFrameIsWrittenTwiceAndStored_data();
    void routeFrameIsWrittenTwiceAndStored();
    void linesAroundACommit_data();
    void linesAroundACommit();
    void burstIsSentAtMostOncePerHoldOff();
    void setAndRestoreWithinTheHoldOffSendsNothing();
    void spliceWaitsASecondAfterACommitAndHoldsRoutes();
    void spliceFrameBytes_data();
    void spliceFrameBytes();
    void recallFromAnotherThreadSendsRouteThenSplice();
    void recallOnTheCommunicationThreadSendsSpliceThenRoute();
    void anyPortCountStaysInsideTheFrame_data();
    void anyPortCountStaysInsideTheFrame();
    void closedMatrixPortStillStoresTheCommit();

private:
    // Owner in this process, no thread; ports set in the block.
    void StartWith(int ports, int beep = 0);
    Call Step();
    // Calls MxDoSwitch every 10 ms for ms milliseconds.
    QVector<Call> Run(int ms);
    // Commits what is in the block now and waits out the hold-off, so that the next
    // change is the first after a quiet period.
    void Settle();
    QByteArray Gpio() const { return FileBytes(m_t->Path("/dev/gpiodev")); }
    void ClearGpio() { PutFile(m_t->Path("/dev/gpiodev"), QByteArray()); }
    int Matrix() const { return m_t->Board().Master(MxSimRoot::Matrix); }

    std::unique_ptr<MxTestComm> m_t;
    QMxComm* m_comm = nullptr;
};

void TestCommit::init()
{
    m_t.reset(new MxTestComm);
    MxTestClockStart(1000000);
}

void TestCommit::cleanup()
{
    m_t.reset();
    m_comm = nullptr;
}

void TestCommit::StartWith(int ports, int beep)
{
    m_comm = m_t->Start();
    QVERIFY(g_mxConfig);
    g_mxConfig->nPort = ports;
    g_mxConfig->nBeep = beep;
    ClearGpio();
    DrainThrough(Matrix(), m_comm->MatrixPort());
}

Call TestCommit::Step()
{
    Call c;
    c.before = GetTickCount();
    m_comm->MxDoSwitch();
    c.after = GetTickCount();
    c.bytes = DrainThrough(Matrix(), m_comm->MatrixPort());
    return c;
}

QVector<Call> TestCommit::Run(int ms)
{
    QVector<Call> calls;
    TestElapsed t;
    while (t.elapsed() < ms) {
        calls << Step();
        MxTestClockAdvance(10);
    }
    return calls;
}

void TestCommit::Settle()
{
    Step();
    Run(600);
    ClearGpio();
}

void TestCommit::routeFrameIsWrittenTwiceAndStored_data()
{
    QTest::addColumn<QVector<uint16_t>>("map");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("2 ports") << QVector<uint16_t>{1, 0xFFFF} << QByteArray("F00C00000001FFFF\r\n");
    QTest::newRow("4 ports") << QVector<uint16_t>{0, 0, 3, 0xFFFF} << QByteArray("F00C0000000000000003FFFF\r\n");
    QTest::newRow("16 ports, two-digit inputs")
        << QVector<uint16_t>{15, 14, 10, 11, 12, 13, 0xFFFF, 0, 1, 2, 3, 4, 5, 6, 7, 9}
        << QByteArray("F00C0000000F000E000A000B000C000DFFFF000000010002000300040005000600070009\r\n");
    QTest::newRow("160 ports") << Pattern(160) << RouteFrameOf(Pattern(160));
}

void TestCommit::routeFrameIsWrittenTwiceAndStored()
{
    QFETCH(QVector<uint16_t>, map);
    QFETCH(QByteArray, frame);
    StartWith(map.size());
    SetLiveMap(map);

    // The first comparison after the start commits whatever differs from the
    // initial "last sent" map.
    Call c = Step();
    QCOMPARE(c.bytes, frame + frame);
    QCOMPARE(frame.size(), 8 + 4 * map.size() + 2);
    QCOMPARE(FileBytes(m_t->Path("/home/app/data/scene0")), MapBytes(map));
}

void TestCommit::linesAroundACommit_data()
{
    QTest::addColumn<int>("beep");
    QTest::addColumn<QByteArray>("commitLines");
    QTest::addColumn<QByteArray>("spliceLines");
    QTest::newRow("buzzer off") << 0 << QByteArray("8 1\n8 0\n") << QByteArray();
    QTest::newRow("buzzer on") << 1 << QByteArray("4 1\n8 1\n4 0\n8 0\n") << QByteArray("4 1\n4 0\n");
    QTest::newRow("any non-zero value") << -7 << QByteArray("4 1\n8 1\n4 0\n8 0\n") << QByteArray("4 1\n4 0\n");
}

void TestCommit::linesAroundACommit()
{
    QFETCH(int, beep);
    QFETCH(QByteArray, commitLines);
    QFETCH(QByteArray, spliceLines);
    StartWith(4, beep);
    SetLiveMap({1, 2, 3, 0});
    QVERIFY(!Step().bytes.isEmpty());
    QCOMPARE(Gpio(), commitLines);

    // A splice send with no route change: only the buzzer, if enabled.
    ClearGpio();
    MxTestClockAdvance(1000);
    g_mxConfig->nSplicePending = 1;
    Call c = Step();
    QCOMPARE(c.bytes.size(), 4 * 4 + 7);
    QCOMPARE(Gpio(), spliceLines);
}

void TestCommit::burstIsSentAtMostOncePerHoldOff()
{
    StartWith(16);
    Settle();

    // A change every 100 ms for one second, one comparison every 10 ms.
    QVector<Call> calls;
    QVector<QVector<uint16_t>> mapAt;  // the live map during each call
    QVector<uint16_t> map(16, 0);
    TestElapsed t;
    int changes = 0;
    qint64 lastChange = 0;
    // After the last change, long enough for one more hold-off and a quiet spell.
    while (changes < 10 || t.elapsed() < lastChange + 1200) {
        if (changes < 10 && t.elapsed() >= 100 * changes) {
            ++changes;
            lastChange = t.elapsed();
            map[0] = uint16_t(changes);
            map[changes] = MX_ROUTE_NONE;
            SetLiveMap(map);
        }
        mapAt << map;
        calls << Step();
        MxTestClockAdvance(10);
    }
    QCOMPARE(changes, 10);

    QVector<int> sent;
    for (int i = 0; i < calls.size(); ++i) {
        if (calls[i].bytes.isEmpty()) continue;
        const QByteArray frame = RouteFrameOf(mapAt[i]);
        QCOMPARE(calls[i].bytes, frame + frame);
        sent << i;
    }
    QVERIFY(sent.size() >= 2);
    QCOMPARE(sent.first(), 0);  // the first change goes out in the same pass
    for (int k = 1; k < sent.size(); ++k) {
        const uint32_t gap = calls[sent[k]].after - calls[sent[k - 1]].before;
        QVERIFY2(gap >= 550, qPrintable(QString("frames %1 ms apart").arg(gap)));
    }
    // The board ends at the last map written, and nothing follows it.
    QCOMPARE(mapAt[sent.last()], map);
    QVERIFY(calls.last().after - calls[sent.last()].after >= 550);
}

void TestCommit::setAndRestoreWithinTheHoldOffSendsNothing()
{
    StartWith(4);
    SetLiveMap({0, 1, 2, 3});
    Settle();

    MxRouteSet(2, 0);
    QCOMPARE(Step().bytes, RouteFrameOf({0, 1, 0, 3}).repeated(2));
    MxRouteSet(1, MX_ROUTE_NONE);
    MxTestClockAdvance(100);
    MxRouteSet(1, 1);
    for (const Call& c : Run(900)) QCOMPARE(c.bytes, QByteArray());
    QCOMPARE(Gpio(), QByteArray("8 1\n8 0\n"));
}

void TestCommit::spliceWaitsASecondAfterACommitAndHoldsRoutes()
{
    StartWith(4);
    SetLiveMap({0, 1, 2, 3});
    Settle();

    MxRouteSet(0, 3);
    const Call commit = Step();
    QCOMPARE(commit.bytes, RouteFrameOf({3, 1, 2, 3}).repeated(2));
    const QByteArray list = SpliceList(4);
    std::memcpy(g_mxConfig->anSpliceList, list.constData(), size_t(list.size()));
    g_mxConfig->nSplicePending = 1;
    MxRouteSet(1, 3);  // would go out after 550 ms, were no splice due

    QVector<Call> calls;
    TestElapsed t;
    while (t.elapsed() < 5000 && (calls.isEmpty() || calls.last().bytes.isEmpty())) {
        calls << Step();
        MxTestClockAdvance(10);
    }
    const int at = calls.size() - 1;
    QVERIFY(!calls[at].bytes.isEmpty());
    calls << Run(300);
    QVERIFY2(calls[at].after - commit.before >= 1000,
             qPrintable(QString("splice %1 ms after the commit").arg(calls[at].after - commit.before)));
    const QByteArray splice = QByteArray::fromHex("eb90001700 31") + list + QByteArray(1, '\0');
    QCOMPARE(calls[at].bytes, splice + RouteFrameOf({3, 3, 2, 3}).repeated(2));
    QCOMPARE(int(g_mxConfig->nSplicePending), 0);
    for (int i = at + 1; i < calls.size(); ++i) QCOMPARE(calls[i].bytes, QByteArray());
}

void TestCommit::spliceFrameBytes_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("2 ports") << 2 << QByteArray::fromHex("eb90000f0031");
    QTest::newRow("4 ports") << 4 << QByteArray::fromHex("eb9000170031");
    QTest::newRow("160 ports") << 160 << QByteArray::fromHex("eb9002870031");
}

void TestCommit::spliceFrameBytes()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, header);
    StartWith(ports);
    const QByteArray list = SpliceList(ports);
    std::memcpy(g_mxConfig->anSpliceList, list.constData(), size_t(list.size()));
    g_mxConfig->nSplicePending = 1;
    // Nothing was sent since the start: the splice goes first, then the loaded map.
    const QByteArray got = Step().bytes;
    const QByteArray splice = header + list + QByteArray(1, '\0');
    QCOMPARE(splice.size(), 4 * ports + 7);
    QCOMPARE(got.left(splice.size()), splice);
    QCOMPARE(got.mid(splice.size()), RouteFrameOf(QVector<uint16_t>(ports, 0)).repeated(2));
}

void TestCommit::recallFromAnotherThreadSendsRouteThenSplice()
{
    MxTestClockStop();  // the communication thread runs, on the real clock
    MxWriteIni(m_t->Path("/home/app/config/setup.ini"), {"system/port=4"});
    const QByteArray list = SpliceList(4);
    PutFile(m_t->Path("/home/app/data/splice3.ini"), list);
    m_comm = m_t->Start(true);
    QVERIFY(g_mxConfig);
    std::memcpy(MxMapBytes(g_mxConfig, 3), MapBytes({3, 2, 1, 0}).constData(), 8);
    // The start commit, both copies of its frame.
    const QByteArray start = RouteFrameOf({0, 0, 0, 0}).repeated(2);
    QByteArray before;
    for (const Arrival& a : ReadTimed(Matrix(), start, 20000)) before += a.bytes;
    QCOMPARE(before, start);

    std::thread recall([this] { m_comm->LoadScene(3); });
    const QByteArray route = RouteFrameOf({3, 2, 1, 0}).repeated(2);
    const QByteArray splice = QByteArray::fromHex("eb9000170031") + list + QByteArray(1, '\0');
    QVector<Arrival> got = ReadTimed(Matrix(), splice, 20000);
    recall.join();

    QByteArray all;
    qint64 routeAt = -1, spliceAt = -1;
    for (const Arrival& a : got) {
        all += a.bytes;
        if (routeAt < 0 && all.contains(route)) routeAt = a.ms;
        if (spliceAt < 0 && all.contains(splice)) spliceAt = a.ms;
    }
    QCOMPARE(all, route + splice);
    // The reader may see the route frame late; the splice cannot come early.
    QVERIFY2(spliceAt - routeAt >= 900, qPrintable(QString("%1 ms between").arg(spliceAt - routeAt)));
}

void TestCommit::recallOnTheCommunicationThreadSendsSpliceThenRoute()
{
    MxWriteIni(m_t->Path("/home/app/config/setup.ini"), {"system/port=4"});
    const QByteArray list = SpliceList(4);
    PutFile(m_t->Path("/home/app/data/splice3.ini"), list);
    StartWith(4);
    std::memcpy(MxMapBytes(g_mxConfig, 3), MapBytes({3, 2, 1, 0}).constData(), 8);
    Settle();

    // What a serial recall does on the communication thread: the recall holds the
    // thread for the second, then the same pass commits.
    TestElapsed t;
    m_comm->LoadScene(3);
    QVERIFY(t.elapsed() >= 1000);
    QCOMPARE(DrainThrough(Matrix(), m_comm->MatrixPort()), QByteArray());
    const QByteArray splice = QByteArray::fromHex("eb9000170031") + list + QByteArray(1, '\0');
    QCOMPARE(Step().bytes, splice + RouteFrameOf({3, 2, 1, 0}).repeated(2));
}

void TestCommit::anyPortCountStaysInsideTheFrame_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("used");  // the count the commit works with
    QTest::newRow("largest") << INT_MAX << 160;
    QTest::newRow("beyond the frame buffer") << 1022 << 160;
    QTest::newRow("beyond the map") << 5000 << 160;
    QTest::newRow("161") << 161 << 160;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("negative") << -3 << 0;
    QTest::newRow("smallest") << INT_MIN << 0;
}

void TestCommit::anyPortCountStaysInsideTheFrame()
{
    QFETCH(int, ports);
    QFETCH(int, used);
    StartWith(2);
    QVector<uint16_t> map = Pattern(1024);
    SetLiveMap(map);
    const QByteArray list = SpliceList(1024);
    std::memcpy(g_mxConfig->anSpliceList, list.constData(), size_t(list.size()));
    g_mxConfig->nSplicePending = 1;
    g_mxConfig->nPort = ports;

    const QByteArray got = Step().bytes;
    QByteArray expect = QByteArray::fromHex("eb90") + char((4 * used + 7) >> 8) + char((4 * used + 7) & 0xFF) +
                        QByteArray::fromHex("0031") + list.left(4 * used) + QByteArray(1, '\0');
    // With no outputs there is nothing to compare, so nothing to commit.
    if (used > 0) expect += RouteFrameOf(map.mid(0, used)).repeated(2);
    QCOMPARE(got, expect);
    QCOMPARE(FileBytes(m_t->Path("/home/app/data/scene0")), used > 0 ? MapBytes(map.mid(0, used)) : QByteArray());
}

void TestCommit::closedMatrixPortStillStoresTheCommit()
{
    m_t->Board().RemoveUart(MxSimRoot::Matrix);
    StartWith(4);
    QVERIFY(m_comm->MatrixPort() < 1);
    SetLiveMap({2, 2, 0xFFFF, 1});
    Step();
    QCOMPARE(FileBytes(m_t->Path("/home/app/data/scene0")), MapBytes({2, 2, 0xFFFF, 1}));
    Run(700);
    // Stored as sent: no second attempt.
    QCOMPARE(Gpio(), QByteArray("8 1\n8 0\n"));
    QCOMPARE(Drain(Matrix()), QByteArray());  // the port is closed: nothing can come
}

QTEST_GUILESS_MAIN(TestCommit)
#include "tst_commit.moc"
