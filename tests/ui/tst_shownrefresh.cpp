// A page refreshed from a wake descriptor: at once when shown, after each change
// at most once an interval, never while hidden or while nothing changes; and the
// switch page on a running pass loop, which tells it of changes of the live map.
#include "mxuitest.h"
#include "platform/mxos.h"
#include "ui/mxshownrefresh.h"
#include "ui/qmxswitch.h"
#include "ui/qmxwidget.h"

#include <QElapsedTimer>
#include <QWidget>
#include <vector>

namespace {

constexpr int kInterval = 150;

class CountingPage : public QWidget {
public:
    std::vector<qint64> at;  // ms since the page was made, one per refresh
    QElapsedTimer clock;
    CountingPage() { clock.start(); }

protected:
    void timerEvent(QTimerEvent*) override { at.push_back(clock.elapsed()); }
};

} // namespace

class TestShownRefresh : public QObject {
    Q_OBJECT

private slots:
    void refreshesOnChangesOnly()
    {
        const int fd = MxOsWakeCreate();
        QVERIFY(fd >= 0);
        {
            CountingPage page;
            new MxShownRefresh(&page, kInterval, fd);
            MxOsWakeSignal(fd);  // told while hidden: no refresh yet
            QTest::qWait(2 * kInterval);  // absence is the point
            QVERIFY(page.at.empty());

            page.show();
            QCOMPARE(page.at.size(), size_t(1));
            QTest::qWait(3 * kInterval);  // nothing changed: no timer refreshes (absence is the point)
            QCOMPARE(page.at.size(), size_t(1));

            MxOsWakeSignal(fd);
            QTRY_COMPARE_WITH_TIMEOUT(page.at.size(), size_t(2), kMxUiRefreshWait);

            // Changes right after a refresh are one refresh, an interval after it.
            MxOsWakeSignal(fd);
            QTest::qWait(10);
            MxOsWakeSignal(fd);
            QTRY_COMPARE_WITH_TIMEOUT(page.at.size(), size_t(3), kMxUiRefreshWait);
            QVERIFY2(page.at[2] - page.at[1] >= kInterval * 9 / 10, "a refresh within the interval");
            QTest::qWait(2 * kInterval);  // the two changes made one refresh (absence is the point)
            QCOMPARE(page.at.size(), size_t(3));

            page.hide();
            MxOsWakeSignal(fd);
            QTest::qWait(2 * kInterval);  // absence is the point
            QCOMPARE(page.at.size(), size_t(3));
            page.show();
            QCOMPARE(page.at.size(), size_t(4));
        }
        MxOsClose(fd);
    }

    // The real page beside a running pass loop: routes written into the block and
    // a tapped input show, through the map watch alone.
    void switchPageFollowsTheMapWatch()
    {
        MxTestComm comm;
        QVERIFY(comm.Start(true));
        QVERIFY(g_mxComm->isRunning());
        MxUiSetPorts(8);
        MxUiClearRoutes();
        QMxSwitch page(nullptr);
        page.setFixedSize(1024, 505);
        page.show();
        MxUiTap(page.InputGroup()->button(2));
        MxRouteSet(5, 2);
        MxRouteSet(6, 1);
        QTRY_VERIFY_WITH_TIMEOUT(page.OutputGroup()->button(5)->isChecked(), kMxUiRefreshWait);
        QTRY_COMPARE_WITH_TIMEOUT(page.MatrixView()->MapEntry(6), uint16_t(1), kMxUiRefreshWait);
        QVERIFY(!page.OutputGroup()->button(6)->isChecked());
        // Another input tapped: its outputs at once, without a change of the map.
        MxUiTap(page.InputGroup()->button(1));
        QVERIFY(page.OutputGroup()->button(6)->isChecked());
        QVERIFY(!page.OutputGroup()->button(5)->isChecked());
    }
};

MX_UI_TEST_MAIN(TestShownRefresh)
#include "tst_shownrefresh.moc"
