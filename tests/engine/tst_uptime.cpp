// The uptime counter of the pass loop, on the test clock.
#include "core/qmxcomm.h"
#include "enginetest.h"
#include "mxtestunit.h"
#include "platform/mxclock.h"

#include <QtTest>
#include <functional>
#include <memory>

class TestUptime : public QObject {
    Q_OBJECT
private slots:
    void followsTheUnitsClock();
};

// nUptime counts on the unit's monotonic clock (here the test clock, which a step
// of the wall clock does not move): first written half a second after the start,
// then the whole seconds since the start.
void TestUptime::followsTheUnitsClock()
{
    std::unique_ptr<MxTestComm> m_t(new MxTestComm);
    MxTestClockStart(5000000);
    QMxComm* comm = m_t->Start(true);
    QVERIFY(g_mxConfig);
    MxShare(g_mxConfig->nUptime, uint32_t(12345));
    // The pass loop runs when woken (its own wait is on real time, the test clock
    // stands still meanwhile); the clock is moved once and the passes waited for.
    const auto waitFor = [comm](const std::function<bool()>& seen) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && !seen()) {
            comm->MxWake();
            QThread::msleep(5);
        }
    };
    // The first pass commits the start map: from then on the loop counts from its start.
    const int matrix = m_t->Board().Master(MxSimRoot::Matrix);
    QByteArray start;
    waitFor([&] { return (start += Drain(matrix)).contains("\r\n"); });
    QVERIFY2(start.contains("\r\n"), "no pass ran");
    QCOMPARE(MxShared(g_mxConfig->nUptime), uint32_t(12345));  // not before half a second

    MxTestClockAdvance(900);
    waitFor([] { return MxShared(g_mxConfig->nUptime) != 12345; });
    const uint32_t first = MxShared(g_mxConfig->nUptime);
    QCOMPARE(first, uint32_t(0));  // written half a second in, in whole seconds
    MxTestClockAdvance(86400000u);
    waitFor([first] { return MxShared(g_mxConfig->nUptime) != first; });
    const uint32_t day = MxShared(g_mxConfig->nUptime) - first;
    QCOMPARE(day, uint32_t(86400));
}

QTEST_GUILESS_MAIN(TestUptime)
#include "tst_uptime.moc"
