// The uptime counter of the pass loop, on the test clock.
#include "core/qmxcomm.h"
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
    // The pass loop runs when woken (its own wait is on real time); the clock moves
    // in steps until what is waited for is seen.
    const auto waitFor = [comm](const std::function<bool()>& seen, uint64_t stepMs, uint64_t maxMs) {
        QElapsedTimer t;
        t.start();
        uint64_t moved = 0;
        while (t.elapsed() < 10000 && !seen()) {
            if (moved < maxMs) {
                MxTestClockAdvance(stepMs);
                moved += stepMs;
            }
            comm->MxWake();
            QThread::msleep(5);
        }
    };
    waitFor([] { return MxShared(g_mxConfig->nUptime) != 12345; }, 100, 5000);
    const uint32_t first = MxShared(g_mxConfig->nUptime);
    QVERIFY2(first <= 1, qPrintable(QString::number(first)));  // about half a second in
    waitFor([first] { return MxShared(g_mxConfig->nUptime) != first; }, 86400000u, 86400000u);
    const uint32_t day = MxShared(g_mxConfig->nUptime) - first;
    QVERIFY2(day >= 86399 && day <= 86401, qPrintable(QString::number(day)));
}

QTEST_GUILESS_MAIN(TestUptime)
#include "tst_uptime.moc"
