// The main window (page building order, menu switching) and the application
// object's idle sleep, with the real block and the backlight file of the board root.
#include "mxuitest.h"
#include "ui/mainwindow.h"
#include "ui/qmxscene.h"
#include "ui/qmxsetup.h"
#include "ui/qmxstatus.h"
#include "ui/qmxswitch.h"

#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MxTestComm> m_comm;

    MxApplication* App() { return static_cast<MxApplication*>(qApp); }
    std::string Backlight() { return MxSimRoot::ReadFile(m_comm->Path("/sys/class/backlight/backlight.8/brightness")); }
    void SetBacklightFile(const char* text)
    {
        MxSimRoot::WriteFile(m_comm->Path("/sys/class/backlight/backlight.8/brightness"), text);
    }

    // One page-building step, as the 2 s timer would deliver it.
    static void BuildStep(MainWindow& w)
    {
        QTimerEvent e(w.PageTimer());
        QCoreApplication::sendEvent(&w, &e);
    }

    static void BuildAll(MainWindow& w)
    {
        for (int i = 0; i < MainWindow::kPages; ++i) BuildStep(w);
    }

    static std::unique_ptr<MainWindow> Window()
    {
        std::unique_ptr<MainWindow> w(new MainWindow());
        w->setWindowState(Qt::WindowNoState);
        w->setFixedSize(1024, 600);
        w->show();
        return w;
    }

    static QVector<bool> Visible(const MainWindow& w)
    {
        QVector<bool> v;
        for (int i = 0; i < MainWindow::kPages; ++i) v << (w.Page(i) && w.Page(i)->isVisible());
        return v;
    }

    // A real pointer event through the application, as the display delivers it.
    static void Send(QWidget* to, QEvent::Type type)
    {
        QMouseEvent e(type, QPointF(5, 5), to->mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &e);
    }

    void TickUntilAsleep(int ticks)
    {
        for (int i = 0; i < ticks; ++i) App()->IdleTick();
    }

private slots:
    void initTestCase() { m_comm = MxUiStartComm(8, 16); }
    void cleanupTestCase() { m_comm.reset(); }

    void frame()
    {
        MainWindow w;
        QCOMPARE(w.objectName(), QString("MainWindow"));
        QCOMPARE(w.windowTitle(), QString("MainWindow"));
        QVERIFY(w.windowState() & Qt::WindowFullScreen);
        QVERIFY(w.centralWidget());
        QCOMPARE(w.centralWidget()->objectName(), QString("centralWidget"));
        QCOMPARE(w.LogoButton()->size(), QSize(224, 90));
        QVERIFY(!w.LogoButton()->isCheckable());
        QCOMPARE(w.MenuGroup()->buttons().size(), 4);
        QCOMPARE(w.MenuGroup()->checkedId(), 0);
        for (QAbstractButton* b : w.MenuGroup()->buttons()) {
            QCOMPARE(b->size(), QSize(200, 90));
            QVERIFY(b->isCheckable());
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        }
        for (int i = 0; i < MainWindow::kPages; ++i) QVERIFY(!w.Page(i));
        QVERIFY(w.PageTimer() > 0);
    }

    // Pages come one per timer event in the order switch, scene, caption, status;
    // the switch page shows at once with input 1 selected, the others stay hidden.
    void pageBuildingOrder()
    {
        auto w = Window();
        const QRect area(0, 95, 1024, 505);
        BuildStep(*w);
        QVERIFY(w->SwitchPage());
        QVERIFY(!w->ScenePage());
        QCOMPARE(w->SwitchPage()->geometry(), area);
        QVERIFY(w->SwitchPage()->isVisible());
        QCOMPARE(w->SwitchPage()->InputGroup()->checkedId(), 0);
        QVERIFY(w->PageTimer() > 0);

        BuildStep(*w);
        QVERIFY(w->ScenePage());
        QVERIFY(!w->CaptionPage());
        BuildStep(*w);
        QVERIFY(w->CaptionPage());
        QVERIFY(!w->StatusPage());
        BuildStep(*w);
        QVERIFY(w->StatusPage());
        for (int i = 0; i < MainWindow::kPages; ++i) QCOMPARE(w->Page(i)->geometry(), area);
        QCOMPARE(Visible(*w), (QVector<bool>{true, false, false, false}));
        QCOMPARE(w->PageTimer(), 0);  // every page exists: the timer stops
        BuildStep(*w);
        QCOMPARE(Visible(*w), (QVector<bool>{true, false, false, false}));
    }

    void pagesAppearOnTheirTimer()
    {
        auto w = Window();
        QTRY_VERIFY_WITH_TIMEOUT(w->SwitchPage() && w->SwitchPage()->isVisible(), 6000);
        QVERIFY(!w->ScenePage());
    }

    void menuSwitching()
    {
        auto w = Window();
        BuildAll(*w);
        const QVector<bool> shown[4] = {{true, false, false, false},
                                        {false, true, false, false},
                                        {false, false, true, false},
                                        {false, false, false, true}};
        for (int i : {1, 3, 2, 0, 2}) {
            MxUiTap(w->MenuGroup()->button(i));
            QCOMPARE(w->MenuGroup()->checkedId(), i);
            QCOMPARE(Visible(*w), shown[i]);
        }
        w->OnMenuPressed(4);  // not a page
        QCOMPARE(Visible(*w), shown[2]);
        MxUiTap(w->LogoButton());
        QCOMPARE(Visible(*w), shown[2]);
        QCOMPARE(w->MenuGroup()->checkedId(), 2);
    }

    // A menu button pressed before its page exists hides the built pages and shows
    // nothing; a page built later stays hidden, except the switch page.
    void menuBeforePagesExist()
    {
        auto w = Window();
        MxUiTap(w->MenuGroup()->button(2));
        BuildStep(*w);
        QCOMPARE(Visible(*w), (QVector<bool>{true, false, false, false}));
        MxUiTap(w->MenuGroup()->button(1));
        QCOMPARE(Visible(*w), (QVector<bool>{false, false, false, false}));
        BuildStep(*w);
        QCOMPARE(Visible(*w), (QVector<bool>{false, false, false, false}));
        MxUiTap(w->MenuGroup()->button(1));
        QCOMPARE(Visible(*w), (QVector<bool>{false, true, false, false}));
    }

    // The fifth action of the switch page opens the scene page and routes nothing.
    void scenesActionOpensScenePage()
    {
        auto w = Window();
        BuildAll(*w);
        MxUiClearRoutes();
        MxRouteSet(1, 2);
        MxUiTap(w->SwitchPage()->ActionGroup()->button(4));
        QCOMPARE(w->MenuGroup()->checkedId(), 1);
        QCOMPARE(Visible(*w), (QVector<bool>{false, true, false, false}));
        QCOMPARE(MxRouteGet(1), uint16_t(2));
        QCOMPARE(MxRouteGet(0), MX_ROUTE_NONE);
    }

    void sleepThresholds_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("seconds");  // 0: never
        QTest::newRow("1Min") << 0 << 60;
        QTest::newRow("5Min") << 1 << 300;
        QTest::newRow("15Min") << 2 << 900;
        QTest::newRow("30Min") << 3 << 1800;
        QTest::newRow("Never") << 4 << 0;
        QTest::newRow("unknown code") << 9 << 0;
        QTest::newRow("negative code") << -1 << 0;
    }
    void sleepThresholds()
    {
        QFETCH(int, code);
        QFETCH(int, seconds);
        g_mxConfig->nSleep = code;
        g_mxConfig->nBacklight = 3;
        QWidget target;
        Send(&target, QEvent::MouseMove);  // idle count back to 0
        QVERIFY(!App()->Asleep());
        SetBacklightFile("");
        const int ticks = seconds ? seconds : 4000;
        TickUntilAsleep(ticks - 1);
        QVERIFY(!App()->Asleep());
        QCOMPARE(Backlight(), std::string());
        App()->IdleTick();
        QCOMPARE(App()->Asleep(), seconds > 0);
        QCOMPARE(Backlight(), std::string(seconds > 0 ? "0" : ""));
        if (code == 4) QCOMPARE(App()->IdleCount(), 0);
        if (code == 9) QCOMPARE(App()->IdleCount(), ticks);
        // Further ticks while asleep change nothing.
        SetBacklightFile("");
        App()->IdleTick();
        QCOMPARE(Backlight(), std::string());
        // Leave awake for the next row.
        Send(&target, QEvent::MouseMove);
        QVERIFY(!App()->Asleep());
    }

    // The tap that wakes the display is swallowed: it presses nothing. The backlight
    // comes back at nBacklight + 1; the next tap works.
    void wakeUpTapIsSwallowed()
    {
        g_mxConfig->nSleep = 0;
        g_mxConfig->nBacklight = 4;
        QPushButton button("tap");
        button.show();
        QSignalSpy clicks(&button, &QPushButton::clicked);
        Send(&button, QEvent::MouseMove);
        TickUntilAsleep(60);
        QVERIFY(App()->Asleep());
        QCOMPARE(Backlight(), std::string("0"));

        QElapsedTimer t;
        t.start();
        MxUiTap(&button);
        QVERIFY(t.elapsed() >= 150);  // the display gets its moment to come up
        QVERIFY(!App()->Asleep());
        QCOMPARE(Backlight(), std::string("5"));
        QCOMPARE(clicks.count(), 0);
        MxUiTap(&button);
        QCOMPARE(clicks.count(), 1);

        // The largest brightness another process may write wakes at full level
        // rather than wrapping to a negative one.
        g_mxConfig->nBacklight = INT32_MAX;
        TickUntilAsleep(60);
        QVERIFY(App()->Asleep());
        MxUiTap(&button);
        QVERIFY(!App()->Asleep());
        QCOMPARE(Backlight(), std::string("7"));
        g_mxConfig->nBacklight = 4;
    }

    // While the display sleeps the window says so over everything; the tap that
    // wakes it takes the cover away and presses nothing under it.
    void asleepShownOnTheWindow()
    {
        g_mxConfig->nSleep = 0;
        auto w = Window();
        BuildAll(*w);
        auto* cover = w->findChild<QLabel*>("m_labAsleep");
        QVERIFY(cover && cover->isHidden());
        Send(w.get(), QEvent::MouseMove);
        TickUntilAsleep(60);
        QVERIFY(App()->Asleep());
        QVERIFY(cover->isVisible());
        QCOMPARE(cover->geometry(), QRect(0, 0, 1024, 600));
        QVERIFY(cover->text().startsWith("display asleep"));
        // On top of the page that is shown: the picture is the cover's.
        const QImage shot = w->grab().toImage();
        QVERIFY(qGray(shot.pixel(100, 300)) < 60);

        QAbstractButton* scenes = w->MenuGroup()->button(1);
        MxUiTap(scenes);
        QVERIFY(!App()->Asleep());
        QVERIFY(cover->isHidden());
        QVERIFY(!scenes->isChecked());
        QVERIFY(w->SwitchPage()->isVisible());
    }

    // Only press, release and move count as input: double-clicks and keys neither
    // reset the idle count nor wake the display; a move while awake writes nothing.
    void whichEventsCount()
    {
        g_mxConfig->nSleep = 0;
        QWidget target;
        target.show();
        Send(&target, QEvent::MouseMove);
        TickUntilAsleep(10);
        Send(&target, QEvent::MouseButtonDblClick);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QCoreApplication::sendEvent(&target, &key);
        QCOMPARE(App()->IdleCount(), 10);
        SetBacklightFile("");
        Send(&target, QEvent::MouseMove);
        QCOMPARE(App()->IdleCount(), 0);
        QCOMPARE(Backlight(), std::string());

        TickUntilAsleep(60);
        QVERIFY(App()->Asleep());
        Send(&target, QEvent::MouseButtonDblClick);
        QCoreApplication::sendEvent(&target, &key);
        QVERIFY(App()->Asleep());
        // Never sleeping from now on does not light a dark display.
        g_mxConfig->nSleep = 4;
        TickUntilAsleep(3);
        QVERIFY(App()->Asleep());
        QCOMPARE(Backlight(), std::string("0"));
        Send(&target, QEvent::MouseButtonRelease);
        QVERIFY(!App()->Asleep());
        QCOMPARE(Backlight(), std::string(QByteArray::number(g_mxConfig->nBacklight + 1).constData()));
    }
};

MX_UI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
