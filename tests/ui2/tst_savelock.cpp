// The save lock across the scene, caption and status pages, and the caption page's
// Load and Save as the other pages see them, in the real main window.
#include "mxtestunit.h"
#include "mxuitest.h"
#include "ui/mxuistyle.h"
#include "ui/mainwindow.h"
#include "ui/qmxkeyboard.h"
#include "ui/qmxscene.h"
#include "ui/qmxsetup.h"
#include "ui/qmxstatus.h"
#include "ui/qmxswitch.h"
#include "core/qmxcomm.h"

#include <QApplication>
#include <QPushButton>
#include <QTimerEvent>
#include <memory>

// Drives the real main window: it builds the pages step by step, unlocks on the status page
// through the keyboard, and watches the save buttons of three pages together. The timer that
// builds the pages is stepped by hand, so a test knows which pages exist at any point. Tests that
// use the lock take four steps first, since the status page, which owns the lock, comes with the
// fourth. Unit and window are new for every test.
class TstSaveLock : public QObject {
    Q_OBJECT
    std::unique_ptr<MxTestComm> m_unit;
    std::unique_ptr<MainWindow> m_window;

    // Sends the window a timer event carrying its page timer's id, which builds the next page
    // before sendEvent returns. No waiting is needed, and the number of calls decides how far the
    // window is built.
    void BuildStep()
    {
        QTimerEvent e(m_window->PageTimer());
        QCoreApplication::sendEvent(m_window.get(), &e);
    }
    // Returns the states in the order scene, caption, status. All three pages are dereferenced, so
    // four build steps must have been taken.
    QVector<bool> SaveButtonsEnabled() const
    {
        return {m_window->ScenePage()->SaveButton()->isEnabled(),
                m_window->CaptionPage()->SaveButton()->isEnabled(),
                m_window->StatusPage()->SaveButton()->isEnabled()};
    }
    // Needs the status page built and in front. It checks nothing itself, so a wrong password can
    // be passed and the caller looks at the buttons.
    void Unlock(const QString& password)
    {
        QMxStatus* status = m_window->StatusPage();
        MxTap(status->findChild<QPushButton*>("m_btnAct0"));
        MxType(status->Keyboard(), password);
        MxTapKey(status->Keyboard(), Qt::Key_Enter);
    }
    void ShowPage(int index) { MxTap(m_window->MenuGroup()->button(index)); }

private slots:
    void initTestCase()
    {
        qApp->setStyleSheet(MxStyleSheet());
        qApp->setFont(MxApplicationFont());
    }

    // The settings files are written before Start loads them, and the window comes last because
    // its pages show the loaded values.
    void init()
    {
        m_unit.reset(new MxTestComm);
        MxWriteIni(m_unit->Path("/home/app/config/setup.ini"), {"system/port=4", "system/scene=10"});
        MxWriteIni(m_unit->Path("/home/app/config/caption.ini"), {"caption/input1=Desk", "caption/scene1=Lecture"});
        QVERIFY(m_unit->Start());
        m_window.reset(new MainWindow);
        m_window->setFixedSize(1024, 600);
        m_window->show();
    }
    void cleanup()
    {
        // The window goes before the unit, because its pages work on the unit's settings.
        m_window.reset();
        m_unit.reset();
    }

    // The save buttons work until the status page is built; from then on the lock holds.
    void lockStartsWithTheStatusPage()
    {
        // After three steps the scene and caption pages exist but the status page does not; the
        // fourth step locks the two pages already built as well as its own.
        for (int i = 0; i < 3; ++i) BuildStep();
        QVERIFY(!m_window->StatusPage());
        QVERIFY(m_window->ScenePage()->SaveButton()->isEnabled());
        QVERIFY(m_window->CaptionPage()->SaveButton()->isEnabled());
        BuildStep();
        QCOMPARE(SaveButtonsEnabled(), QVector<bool>({false, false, false}));
    }

    void unlockAndLockAllThree()
    {
        for (int i = 0; i < 4; ++i) BuildStep();
        ShowPage(3);
        // A failed attempt leaves all three buttons locked, and the right password is accepted
        // directly after it.
        Unlock("40617290");
        QCOMPARE(SaveButtonsEnabled(), QVector<bool>({false, false, false}));
        Unlock("40617293");
        QCOMPARE(SaveButtonsEnabled(), QVector<bool>({true, true, true}));
        MxTap(m_window->StatusPage()->findChild<QPushButton*>("m_btnAct1"));
        QCOMPARE(SaveButtonsEnabled(), QVector<bool>({false, false, false}));
        // Load, Default and the tabs of the caption page stay usable while locked.
        QMxSetup* caption = m_window->CaptionPage();
        for (int id = 0; id < 3; ++id) QVERIFY(caption->Tabs()->button(id)->isEnabled());
        QVERIFY(caption->Actions()->button(QMxSetup::ActDefault)->isEnabled());
        QVERIFY(caption->Actions()->button(QMxSetup::ActLoad)->isEnabled());
    }

    // Save stores without touching the other pages; Load refreshes them all.
    void captionSaveThenLoad()
    {
        for (int i = 0; i < 4; ++i) BuildStep();
        ShowPage(3);
        // The caption page's Save is locked at first, so the test unlocks on the status page
        // before it changes to the caption page.
        Unlock("40617293");
        ShowPage(2);
        QMxSetup* caption = m_window->CaptionPage();
        MxTap(caption->Tabs()->button(QMxSetup::TabInput));
        MxTap(caption->Captions()->button(0));
        // The entry opens with "Desk" and the cursor at its end, so typing " 2" gives "Desk 2".
        MxType(caption->Keyboard(), " 2");
        MxTapKey(caption->Keyboard(), Qt::Key_Enter);
        MxTap(caption->SaveButton());
        QCOMPARE(QString(g_mxConfig->acCaptionInput[0]), QString("Desk 2"));
        // The settings already hold the new name while the switch page still shows the old one; it
        // is Load that brings the two together.
        QCOMPARE(m_window->SwitchPage()->InputGroup()->button(0)->text(), QString("Desk"));

        // Changes the scene name behind the unit's back, so "Concert" can reach the pages only
        // through the Load that follows.
        MxWriteIni(m_unit->Path("/home/app/config/caption.ini"), {"caption/scene1=Concert"});
        MxTap(caption->Actions()->button(QMxSetup::ActLoad));
        QCOMPARE(m_window->SwitchPage()->InputGroup()->button(0)->text(), QString("Desk 2"));
        QCOMPARE(m_window->ScenePage()->SceneGroup()->button(0)->text(), QString("Concert"));
        MxTap(caption->Tabs()->button(QMxSetup::TabScene));
        QCOMPARE(caption->Captions()->button(0)->text(), QString("Concert"));
    }
};

// Runs the tests with a QApplication; the moc output for the class follows below.
QTEST_MAIN(TstSaveLock)
#include "tst_savelock.moc"
