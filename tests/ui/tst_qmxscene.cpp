// The scene page on the real shared block and scene store: grid sizes and
// positions, recall and store with their effect on both diagrams, captions.
#include "mxuitest.h"
#include "ui/qmxscene.h"
#include "ui/qmxwidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Compares map entries, not pixels, and only the first n outputs; the tests pass 8 to match the
// port count set in init().
bool ViewShows(const QMxWidget* view, const uint8_t* map, int n)
{
    for (int o = 0; o < n; ++o)
        if (view->MapEntry(o) != MxMapGet(map, o)) return false;
    return true;
}

// What a widget looked like each time it was painted.
class PaintLog : public QObject {
public:
    // Qt drops a destroyed filter object by itself, so the log may go before the button it
    // watches.
    explicit PaintLog(QAbstractButton* b) : m_button(b) { b->installEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // A filter runs before the button handles the event, so this records the text and down
        // state about to be drawn.
        if (e->type() == QEvent::Paint) seen << m_button->text() + (m_button->isDown() ? " (down)" : "");
        // Returning false lets the paint go on to the button.
        return false;
    }

private:
    QAbstractButton* m_button;
};

// Relies on the grid being the second item of the page's outer layout; the cast gives null if that
// item is another kind of layout.
QGridLayout* SceneGrid(QMxScene& page)
{
    return qobject_cast<QGridLayout*>(page.layout()->itemAt(1)->layout());
}

} // namespace

// One block serves all the tests here. init() resets the port count and live routes, but scene
// maps and captions written by one test are still there in the next, so each test sets those it
// compares.
class TestQMxScene : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MxTestComm> m_comm;

    std::unique_ptr<QMxScene> ShownPage(int scenes)
    {
        // Set before the page is constructed, since the number of scene buttons comes from this
        // count.
        g_mxConfig->nScene = scenes;
        std::unique_ptr<QMxScene> page(new QMxScene(nullptr));
        page->setFixedSize(1024, 505);
        page->show();
        return page;
    }

private slots:
    void initTestCase() { m_comm = MxUiStartComm(8, 16); }
    void cleanupTestCase() { m_comm.reset(); }
    void init()
    {
        MxUiSetPorts(8);
        MxUiClearRoutes();
    }

    void gridSizes_data()
    {
        QTest::addColumn<int>("scenes");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("actionRow");
        // The action row is scenes / 5 + 1: 10 scenes fill rows 0 and 1 and the actions sit in row
        // 3, with row 2 empty. With 24 the scenes reach row 4 and the actions follow directly in
        // row 5.
        QTest::newRow("10") << 10 << 50 << 3;
        QTest::newRow("24") << 24 << 50 << 5;
        // 25 is the first count with the lower 48 pixel buttons. It fills the same five rows as
        // 24, yet its action row moves on to 6.
        QTest::newRow("25") << 25 << 48 << 6;
        QTest::newRow("40") << 40 << 48 << 9;
    }
    void gridSizes()
    {
        QFETCH(int, scenes);
        QFETCH(int, height);
        QFETCH(int, actionRow);
        auto page = ShownPage(scenes);
        QGridLayout* grid = SceneGrid(*page);
        QVERIFY(grid);
        QCOMPARE(page->SceneGroup()->buttons().size(), scenes);
        int row, col, rs, cs;
        for (int j = 0; j < scenes; ++j) {
            QAbstractButton* b = page->SceneGroup()->button(j);
            QCOMPARE(b->size(), QSize(115, height));
            QVERIFY(b->isCheckable());
            grid->getItemPosition(grid->indexOf(b), &row, &col, &rs, &cs);
            // Five buttons to a row: id 7 is in row 1, column 2.
            QCOMPARE(row, j / 5);
            QCOMPARE(col, j % 5);
        }
        // Each action spans two columns, 0 to 1 and 3 to 4, which leaves column 2 free between
        // them.
        const struct {
            int id;
            const char* text;
            int column;
        } actions[] = {{0, "<< load", 0}, {1, "save >>", 3}};
        for (const auto& a : actions) {
            QAbstractButton* b = page->ActionGroup()->button(a.id);
            QCOMPARE(b->text(), QString(a.text));
            QCOMPARE(b->size(), QSize(180, 65));
            QVERIFY(!b->isCheckable());
            grid->getItemPosition(grid->indexOf(b), &row, &col, &rs, &cs);
            QCOMPARE(row, actionRow);
            QCOMPARE(col, a.column);
            QCOMPARE(cs, 2);
        }
        QCOMPARE(page->SaveButton(), page->ActionGroup()->button(1));
        QCOMPARE(page->LiveView()->size(), QSize(200, 495));
        QCOMPARE(page->SceneView()->size(), QSize(200, 495));
    }

    // Scene 1 starts selected; its stored map is drawn on the right, the live one
    // on the left; another scene changes only the right view.
    void viewsFollowSelection()
    {
        MxRouteSet(0, 3);
        // Button ids count from 0 and stored maps from 1: button 0 stands for map 1, button 1 for
        // map 2.
        MxMapSet(MxMapBytes(g_mxConfig, 1), 2, 5);
        MxMapSet(MxMapBytes(g_mxConfig, 2), 6, 1);
        auto page = ShownPage(16);
        QCOMPARE(page->SceneGroup()->checkedId(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ViewShows(page->LiveView(), g_mxConfig->anRouteMap, 8), kMxUiRefreshWait);
        QTRY_VERIFY_WITH_TIMEOUT(ViewShows(page->SceneView(), MxMapBytes(g_mxConfig, 1), 8), kMxUiRefreshWait);
        MxUiTap(page->SceneGroup()->button(1));
        QTRY_VERIFY_WITH_TIMEOUT(ViewShows(page->SceneView(), MxMapBytes(g_mxConfig, 2), 8), kMxUiRefreshWait);
        // Selecting must not recall: live output 0 keeps input 3, and output 6, set only in the
        // stored map, stays unrouted.
        QCOMPARE(MxRouteGet(0), uint16_t(3));
        QCOMPARE(MxRouteGet(6), MX_ROUTE_NONE);
    }

    void saveStoresLiveRouting()
    {
        auto page = ShownPage(16);
        MxUiTap(page->SceneGroup()->button(3));
        // Reversed routing gives every output a different input, 7 for output 0 down to 0 for
        // output 7, so a shifted or partial copy would show.
        for (int o = 0; o < 8; ++o) MxRouteSet(o, uint16_t(7 - o));
        MxFieldSet(g_mxConfig->acCaptionScene[3], 32, "Evening", 7);
        // The caption entered the block after the page was built, so the slot is called to have
        // the page take it up.
        page->OnLoadCaption();
        MxUiTap(page->SaveButton());
        QVERIFY(std::memcmp(MxMapBytes(g_mxConfig, 4), g_mxConfig->anRouteMap, 16) == 0);
        // Said in the page, with the caption; gone after a few seconds.
        QCOMPARE(page->Notice(), QString("Scene 4 saved\nEvening"));
        QTRY_VERIFY_WITH_TIMEOUT(page->Notice().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ViewShows(page->SceneView(), g_mxConfig->anRouteMap, 8), kMxUiRefreshWait);
        QVERIFY(ViewShows(page->LiveView(), g_mxConfig->anRouteMap, 8));
        // The store wrote the scene file as well.
        QVERIFY(!MxSimRoot::ReadFile(m_comm->Path("/home/app/data/scene4")).empty());
    }

    void loadRecallsScene()
    {
        auto page = ShownPage(16);
        uint8_t* scene = MxMapBytes(g_mxConfig, 2);
        for (int o = 0; o < 8; ++o) MxMapSet(scene, o, uint16_t(o % 3));
        // Makes the live map differ from the scene, which has 0 for this output, so the comparison
        // below can't pass without a recall.
        MxRouteSet(0, 7);
        MxUiTap(page->SceneGroup()->button(1));
        QVERIFY(page->Notice().isEmpty());
        // An unexposed window gets no paint events, and the log would stay empty.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        PaintLog log(page->ActionGroup()->button(0));
        MxUiTap(page->ActionGroup()->button(0));
        // Compared without waiting: the recall has to be complete when the tap returns. The live
        // view is given time further down because it follows on a timer.
        QVERIFY(std::memcmp(g_mxConfig->anRouteMap, scene, 16) == 0);
        // Busy on the screen before the recall holds the page, idle again after it.
        QVERIFY2(log.seen.contains("loading ... (down)"), qPrintable(log.seen.join(", ")));
        QCOMPARE(page->ActionGroup()->button(0)->text(), QString("<< load"));
        QVERIFY(!page->ActionGroup()->button(0)->isDown());
        QCOMPARE(page->Notice(), QString("Scene 2 loaded"));
        QTRY_VERIFY_WITH_TIMEOUT(ViewShows(page->LiveView(), scene, 8), kMxUiRefreshWait);
        QVERIFY(ViewShows(page->SceneView(), scene, 8));
    }

    void captions()
    {
        MxFieldSet(g_mxConfig->acCaptionScene[0], 32, "Morning", 7);
        MxFieldSet(g_mxConfig->acCaptionScene[9], 32, "Evening", 7);
        auto page = ShownPage(10);
        QCOMPARE(page->SceneGroup()->button(0)->text(), QString("Morning"));
        QCOMPARE(page->SceneGroup()->button(9)->text(), QString("Evening"));
        MxFieldSet(g_mxConfig->acCaptionScene[0], 32, "Night", 5);
        // Announces the change as a signal of the communication object; the new text must be on
        // the button as soon as the emit returns.
        emit g_mxComm->OnLoadCaption();
        QCOMPARE(page->SceneGroup()->button(0)->text(), QString("Night"));
    }

    // The message between the action buttons covers neither of them.
    void noticeBetweenTheActions_data()
    {
        QTest::addColumn<int>("scenes");
        QTest::newRow("10") << 10;
        QTest::newRow("40") << 40;
    }
    void noticeBetweenTheActions()
    {
        QFETCH(int, scenes);
        // Captions left by earlier tests would add a second line to the notice, and the exact text
        // below expects just one.
        for (int j = 0; j < scenes; ++j) MxFieldSet(g_mxConfig->acCaptionScene[j], 32, "", 0);
        auto page = ShownPage(scenes);
        // The last scene has the highest number, and at 40 scenes the action row lies lowest,
        // which leaves the notice the least room.
        MxUiTap(page->SceneGroup()->button(scenes - 1));
        MxUiTap(page->SaveButton());
        auto* notice = page->findChild<QLabel*>("m_labNotice");
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->text(), QString("Scene %1 saved").arg(scenes));
        const QRect load = page->ActionGroup()->button(0)->geometry(), save = page->SaveButton()->geometry();
        QVERIFY(!notice->geometry().intersects(load) && !notice->geometry().intersects(save));
        QVERIFY(notice->geometry().bottom() <= page->height());
        // The text has to fit on one line inside the label's contents, not merely have a label
        // that clears the buttons.
        QVERIFY(notice->fontMetrics().horizontalAdvance(notice->text()) <= notice->contentsRect().width());
    }
};

MX_UI_TEST_MAIN(TestQMxScene)
#include "tst_qmxscene.moc"
