// The switch page on the real shared block: routing by tapping, the whole-matrix
// actions, routes from elsewhere shown within the refresh, captions, and the
// layout bands.
#include "mxuitest.h"
#include "ui/mxcaptionbutton.h"
#include "ui/qmxswitch.h"
#include "ui/qmxwidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <vector>

namespace {

// The route map of the block, first n entries.
QVector<int> Routes(int n)
{
    QVector<int> v;
    for (int o = 0; o < n; ++o) v << MxRouteGet(o);
    return v;
}

void SetRoutes(const QVector<int>& routes)
{
    MxUiClearRoutes();
    for (int o = 0; o < routes.size(); ++o) MxRouteSet(o, uint16_t(routes[o]));
}

constexpr int N = 0xFFFF;  // no input, in the tables below

} // namespace

class TestQMxSwitch : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MxTestComm> m_comm;

    // A visible page built for ports, laid out at the page area's size.
    std::unique_ptr<QMxSwitch> ShownPage(int ports)
    {
        MxUiSetPorts(ports);
        std::unique_ptr<QMxSwitch> page(new QMxSwitch(nullptr));
        page->setFixedSize(1024, 505);
        page->show();
        return page;
    }

    bool OutputsShow(QMxSwitch& page, int selected, int n)
    {
        for (int o = 0; o < n; ++o)
            if (page.OutputGroup()->button(o)->isChecked() != (selected >= 0 && MxRouteGet(o) == selected))
                return false;
        return true;
    }

private slots:
    void initTestCase() { m_comm = MxUiStartComm(8, 16); }
    void cleanupTestCase() { m_comm.reset(); }
    void init() { MxUiClearRoutes(); }

    void startsHiddenWithNothingSelected()
    {
        MxUiSetPorts(8);
        QMxSwitch page(nullptr);
        QVERIFY(page.isHidden());
        QCOMPARE(page.InputGroup()->checkedId(), -1);
        QCOMPARE(page.InputGroup()->buttons().size(), 8);
        QCOMPARE(page.OutputGroup()->buttons().size(), 8);
        QCOMPARE(page.ActionGroup()->buttons().size(), 5);
    }

    // Tap input, then outputs: connect, disconnect, reconnect, move.
    void tappingMakesAndBreaksRoutes()
    {
        auto page = ShownPage(8);
        MxRouteSet(6, 5);  // output 7 fed by input 6 from elsewhere
        MxUiTap(page->InputGroup()->button(2));
        QCOMPARE(page->InputGroup()->checkedId(), 2);

        MxUiTap(page->OutputGroup()->button(0));
        QCOMPARE(MxRouteGet(0), uint16_t(2));
        MxUiTap(page->OutputGroup()->button(3));
        QCOMPARE(MxRouteGet(3), uint16_t(2));
        MxUiTap(page->OutputGroup()->button(0));
        QCOMPARE(MxRouteGet(0), MX_ROUTE_NONE);
        MxUiTap(page->OutputGroup()->button(0));
        QCOMPARE(MxRouteGet(0), uint16_t(2));
        MxUiTap(page->OutputGroup()->button(6));  // moved in one step
        QCOMPARE(MxRouteGet(6), uint16_t(2));
        QCOMPARE(Routes(8), (QVector<int>{2, N, N, 2, N, N, 2, N}));
        QTRY_VERIFY_WITH_TIMEOUT(OutputsShow(*page, 2, 8), kMxUiRefreshWait);

        // Another input: the buttons follow without a change of routing.
        MxUiTap(page->InputGroup()->button(5));
        QTRY_VERIFY_WITH_TIMEOUT(OutputsShow(*page, 5, 8), kMxUiRefreshWait);
        QCOMPARE(Routes(8), (QVector<int>{2, N, N, 2, N, N, 2, N}));
    }

    void tapWithoutSelectionDisconnects()
    {
        auto page = ShownPage(8);
        MxRouteSet(4, 1);
        MxUiTap(page->OutputGroup()->button(4));
        QCOMPARE(MxRouteGet(4), MX_ROUTE_NONE);
        MxUiTap(page->OutputGroup()->button(4));
        QCOMPARE(MxRouteGet(4), MX_ROUTE_NONE);
    }

    void actions_data()
    {
        QTest::addColumn<int>("selected");  // -1: no input tapped
        QTest::addColumn<int>("action");
        QTest::addColumn<QVector<int>>("before");
        QTest::addColumn<QVector<int>>("after");
        const QVector<int> mixed{2, 1, 2, N, 0, 2, 7, N};
        QTest::newRow("all") << 2 << 0 << mixed << QVector<int>{2, 2, 2, 2, 2, 2, 2, 2};
        QTest::newRow("off") << 2 << 1 << mixed << QVector<int>{N, 1, N, N, 0, N, 7, N};
        QTest::newRow("off, input feeds nothing") << 4 << 1 << mixed << mixed;
        QTest::newRow("1:1") << 2 << 2 << mixed << QVector<int>{0, 1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("clear") << 2 << 3 << mixed << QVector<int>{N, N, N, N, N, N, N, N};
        QTest::newRow("scenes, no window") << 2 << 4 << mixed << mixed;
        QTest::newRow("all without selection") << -1 << 0 << mixed << QVector<int>{N, N, N, N, N, N, N, N};
        QTest::newRow("off without selection") << -1 << 1 << mixed << mixed;
    }
    void actions()
    {
        QFETCH(int, selected);
        QFETCH(int, action);
        QFETCH(QVector<int>, before);
        QFETCH(QVector<int>, after);
        auto page = ShownPage(8);
        SetRoutes(before);
        MxRouteSet(8, 3);  // beyond the port count: never touched
        if (selected >= 0) MxUiTap(page->InputGroup()->button(selected));
        MxUiTap(page->ActionGroup()->button(action));
        QCOMPARE(Routes(8), after);
        QCOMPARE(MxRouteGet(8), uint16_t(3));
        QTRY_VERIFY_WITH_TIMEOUT(OutputsShow(*page, selected, 8), kMxUiRefreshWait);
    }

    // A route written into the block by another source shows on the buttons and
    // in the diagram within the refresh; a hidden page does not follow until shown.
    void routesFromElsewhereShow()
    {
        auto page = ShownPage(8);
        QVERIFY(page->MatrixView());
        MxUiTap(page->InputGroup()->button(1));
        MxRouteSet(4, 1);
        MxRouteSet(7, 3);
        QTRY_VERIFY_WITH_TIMEOUT(page->OutputGroup()->button(4)->isChecked(), kMxUiRefreshWait);
        QTRY_COMPARE_WITH_TIMEOUT(page->MatrixView()->MapEntry(7), uint16_t(3), kMxUiRefreshWait);
        QCOMPARE(page->MatrixView()->MapEntry(4), uint16_t(1));
        QVERIFY(!page->OutputGroup()->button(7)->isChecked());

        page->hide();
        MxRouteSet(2, 1);
        QTest::qWait(600);  // three refresh periods: a hidden page must not follow (absence is the point)
        QVERIFY(!page->OutputGroup()->button(2)->isChecked());
        QCOMPARE(page->MatrixView()->MapEntry(2), MX_ROUTE_NONE);
        // Shown again, it refreshes at once, before its timer comes round.
        page->show();
        QVERIFY(page->OutputGroup()->button(2)->isChecked());
        QCOMPARE(page->MatrixView()->MapEntry(2), uint16_t(1));
    }

    void captions()
    {
        MxUiSetPorts(4);
        MxFieldSet(g_mxConfig->acCaptionInput[0], 32, "Camera 1", 8);
        MxFieldSet(g_mxConfig->acCaptionOutput[3], 32, "Projector", 9);
        std::memset(g_mxConfig->acCaptionInput[1], 'x', 32);  // filled to the last byte
        std::memset(g_mxConfig->acCaptionInput[2], 'y', 32);
        QMxSwitch page(nullptr);
        QCOMPARE(page.InputGroup()->button(0)->text(), QString("Camera 1"));
        QCOMPARE(page.OutputGroup()->button(3)->text(), QString("Projector"));
        QCOMPARE(page.InputGroup()->button(1)->text(), QString(32, 'x'));
        // A caption load elsewhere reaches the page through the signal.
        MxFieldSet(g_mxConfig->acCaptionInput[0], 32, "Studio", 6);
        emit g_mxComm->OnLoadCaption();
        QCOMPARE(page.InputGroup()->button(0)->text(), QString("Studio"));
        // Ports added after the build are not shown; the page keeps its buttons.
        MxUiSetPorts(6);
        emit g_mxComm->OnLoadCaption();
        QCOMPARE(page.InputGroup()->buttons().size(), 4);
    }

    // A caption wider than its button ends in an ellipsis, never cut at both ends;
    // the button keeps the whole caption, and the selected input's shows whole
    // beside the actions.
    void longCaptionsElided_data()
    {
        QTest::addColumn<int>("ports");
        for (int n : {8, 16, 40, 160}) QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void longCaptionsElided()
    {
        QFETCH(int, ports);
        MxUiSetPorts(ports);
        const QString longCaption = "Camera Left Wide";  // 16 characters, what the keyboard allows
        MxFieldSet(g_mxConfig->acCaptionInput[0], 32, "Camera Left Wide", 16);
        MxFieldSet(g_mxConfig->acCaptionInput[1], 32, "2", 1);
        MxFieldSet(g_mxConfig->acCaptionOutput[0], 32, "WWWWWWWWWWWWWWWW", 16);
        auto page = ShownPage(ports);
        for (QButtonGroup* group : {page->InputGroup(), page->OutputGroup()}) {
            auto* b = qobject_cast<MxCaptionButton*>(group->button(0));
            QVERIFY(b);
            const QString shown = b->ShownText();
            QCOMPARE(b->text().size(), 16);
            QVERIFY(b->fontMetrics().horizontalAdvance(shown) < b->width());
            // Sixteen W never fit; "Camera Left Wide" may on the widest buttons.
            if (b->fontMetrics().horizontalAdvance(b->text()) < b->width() - 8) {
                QCOMPARE(shown, b->text());
                continue;
            }
            QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
            QVERIFY(b->text().startsWith(shown.left(shown.size() - 1)));
        }
        QVERIFY(qobject_cast<MxCaptionButton*>(page->OutputGroup()->button(0))->ShownText().endsWith(QChar(0x2026)));
        // A caption that fits is drawn as it is.
        QCOMPARE(qobject_cast<MxCaptionButton*>(page->InputGroup()->button(1))->ShownText(), QString("2"));

        QCOMPARE(page->SelectedCaption(), QString("No input chosen"));
        MxUiTap(page->InputGroup()->button(0));
        QCOMPARE(page->SelectedCaption(), "Input 1\n" + longCaption);
        auto* line = page->findChild<QLabel*>("m_labSelected");
        QVERIFY(line && line->isVisible());
        // The whole caption fits the line (word-wrapped, two lines at most).
        QVERIFY(line->fontMetrics().boundingRect(line->contentsRect(), Qt::TextWordWrap, line->text()).height() <=
                line->contentsRect().height());
        MxUiTap(page->InputGroup()->button(1));
        QCOMPARE(page->SelectedCaption(), QString("Input 2"));
        for (int k = 0; k < 2; ++k) MxFieldSet(g_mxConfig->acCaptionInput[k], 32, "", 0);
        MxFieldSet(g_mxConfig->acCaptionOutput[0], 32, "", 0);
    }

    void bands_data()
    {
        QTest::addColumn<int>("ports");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QSize>("button");
        QTest::addColumn<bool>("view");
        QTest::addColumn<bool>("smallText");
        QTest::newRow("2") << 2 << 2 << QSize(155, 95) << true << false;
        QTest::newRow("10") << 10 << 2 << QSize(155, 95) << true << false;
        QTest::newRow("11") << 11 << 3 << QSize(105, 68) << true << false;
        QTest::newRow("21") << 21 << 3 << QSize(105, 68) << true << false;
        QTest::newRow("22") << 22 << 4 << QSize(102, 46) << false << false;
        QTest::newRow("40") << 40 << 4 << QSize(102, 46) << false << false;
        QTest::newRow("41") << 41 << 5 << QSize(75, 45) << false << true;
        QTest::newRow("160") << 160 << 5 << QSize(75, 45) << false << true;
    }
    void bands()
    {
        QFETCH(int, ports);
        QFETCH(int, columns);
        QFETCH(QSize, button);
        QFETCH(bool, view);
        QFETCH(bool, smallText);
        auto page = ShownPage(ports);
        QCOMPARE(page->MatrixView() != nullptr, view);
        if (view) QCOMPARE(page->MatrixView()->size(), QSize(200, 485));
        for (QButtonGroup* g : {page->InputGroup(), page->OutputGroup()}) {
            QCOMPARE(g->buttons().size(), ports);
            auto* grid = qobject_cast<QGridLayout*>(g->button(0)->parentWidget()->layout());
            QVERIFY(grid);
            QCOMPARE(grid->columnCount(), qMin(columns, ports));
            for (int k = 0; k < ports; ++k) {
                QAbstractButton* b = g->button(k);
                QCOMPARE(b->size(), button);
                QVERIFY(b->isCheckable());
                QCOMPARE(b->focusPolicy(), Qt::NoFocus);
                int row, col, rs, cs;
                grid->getItemPosition(grid->indexOf(b), &row, &col, &rs, &cs);
                QCOMPARE(row, k / columns);
                QCOMPARE(col, k % columns);
            }
        }
        QCOMPARE(page->styleSheet(), smallText ? QString("font-size: 12px") : QString());
        for (QAbstractButton* b : page->ActionGroup()->buttons()) {
            QCOMPARE(b->size(), QSize(150, 75));
            QVERIFY(!b->isCheckable());
        }
        // The action column stands at the right edge of the page.
        QAbstractButton* last = page->ActionGroup()->button(4);
        QVERIFY(last->mapTo(page.get(), QPoint(last->width(), 0)).x() >= 1024 - 4);
        // Scrolling moves by a page of buttons.
        auto* area = page->findChild<QScrollArea*>();
        QCOMPARE(area->verticalScrollBar()->singleStep(), 480);
    }
};

MX_UI_TEST_MAIN(TestQMxSwitch)
#include "tst_qmxswitch.moc"
