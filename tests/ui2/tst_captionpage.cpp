// The caption page on a real block and a real captions file: tabs, editing with the
// keyboard, Default, Load and Save.
#include "mxtestunit.h"
#include "mxuitest.h"
#include "ui/mxcaptionbutton.h"
#include "ui/mxuistyle.h"
#include "ui/qmxkeyboard.h"
#include "ui/qmxsetup.h"
#include "core/qmxcomm.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <memory>

namespace {
// The two counts differ on purpose: the page makes one slot for the larger of them, so with 16
// ports and 32 scenes the input and output tabs have slots 16 to 31 left over to hide.
constexpr int kPorts = 16;
constexpr int kScenes = 32;
}

// Each test works on a freshly started unit and a newly built page, and checks an edit at up to
// three places: the button on the page, the unit's block in g_mxConfig and the captions file.
// Slots and block entries count from 0 while file keys and shown numbers count from 1, so slot 4
// of the scene tab is acCaptionScene[4] and the key scene5.
class TstCaptionPage : public QObject {
    Q_OBJECT
    std::unique_ptr<MxTestComm> m_unit;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child, so it must not be deleted here; the pointer is stale from
    // the moment the window is reset until Build sets it again.
    QMxSetup* m_page = nullptr;

    QString CaptionIni() const { return QString::fromStdString(m_unit->Path("/home/app/config/caption.ini")); }
    QAbstractButton* Caption(int k) const { return m_page->Captions()->button(k); }
    void Tab(int id) { MxTap(m_page->Tabs()->button(id)); }
    void Act(int id) { MxTap(m_page->Actions()->button(id)); }
    // Opens the captions file anew for each question instead of looking at the block, so the two
    // can be compared. A key that is not in the file gives an empty string.
    QString Stored(const QString& key) const
    {
        return QSettings(CaptionIni(), QSettings::IniFormat).value("caption/" + key).toString();
    }

    void Build(int ports, int scenes)
    {
        // The page goes before the unit whose block it works on; cleanup keeps the same order.
        m_window.reset();
        // Emptied first because reset(new MxTestComm) alone would construct the second unit while
        // the old one still exists.
        m_unit.reset();
        m_unit.reset(new MxTestComm);
        // Both files have to be in place before Start, so that the unit comes up with these counts
        // and captions.
        MxWriteIni(m_unit->Path("/home/app/config/setup.ini"),
                   {QString("system/port=%1").arg(ports), QString("system/scene=%1").arg(scenes)});
        MxWriteIni(m_unit->Path("/home/app/config/caption.ini"),
                   {"caption/input1=Camera A", "caption/output3=Projector", "caption/scene2=Evening"});
        QVERIFY(m_unit->Start());
        m_window.reset(new QWidget);
        m_window->setFixedSize(1024, 600);
        m_page = new QMxSetup(m_window.get());
        // The page takes the window below its top 95 pixels: 95 + 505 = 600.
        m_page->setGeometry(0, 95, 1024, 505);
        QVERIFY(m_page->isHidden());
        m_page->show();
        // Needed for the tests that ask isVisible, which is true only when every parent is shown
        // as well.
        m_window->show();
    }

private slots:
    void initTestCase()
    {
        // Style and font are set for the whole application before any page is built, since the
        // label tests measure real text and pixel sizes.
        qApp->setStyleSheet(MxStyleSheet());
        qApp->setFont(MxApplicationFont());
    }

    void init() { Build(kPorts, kScenes); }
    void cleanup()
    {
        m_window.reset();
        m_unit.reset();
    }

    void builtWithTheLargerCount()
    {
        QCOMPARE(m_page->Captions()->buttons().size(), kScenes);
        QCOMPARE(m_page->Labels()->buttons().size(), kScenes);
        QCOMPARE(m_page->Labels()->button(0)->text(), QString("01 :"));
        QCOMPARE(m_page->Labels()->button(31)->text(), QString("32 :"));
        QCOMPARE(m_page->Tabs()->checkedId(), int(QMxSetup::TabScene));
        QCOMPARE(m_page->Scroll()->verticalScrollBar()->singleStep(), 215);
        // Eight slots a row.
        QCOMPARE(Caption(8)->y(), Caption(9)->y());
        // Slot 7 ends the first row and slot 8 opens the second.
        QVERIFY(Caption(8)->y() > Caption(7)->y());
        QVERIFY(m_page->SaveButton() && m_page->SaveButton()->text() == "Save");
        QVERIFY(m_page->SaveButton()->isEnabled());
    }

    void tabsShowTheirCaptions_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("text");
        QTest::newRow("scene") << int(QMxSetup::TabScene) << kScenes << 1 << "Evening";
        QTest::newRow("input") << int(QMxSetup::TabInput) << kPorts << 0 << "Camera A";
        QTest::newRow("output") << int(QMxSetup::TabOutput) << kPorts << 2 << "Projector";
    }
    void tabsShowTheirCaptions()
    {
        QFETCH(int, tab);
        QFETCH(int, shown);
        QFETCH(int, slot);
        QFETCH(QString, text);
        Tab(tab);
        QCOMPARE(Caption(slot)->text(), text);
        // The next slot has no stored caption and falls back to its own number: for the output
        // row, slot 3 shows "4".
        QCOMPARE(Caption(slot + 1)->text(), QString::number(slot + 2));
        for (int k = 0; k < kScenes; ++k) {
            // On the input tab slots 0 to 15 show and 16 to 31 are hidden, but the number labels
            // stay for all 32.
            QCOMPARE(Caption(k)->isHidden(), k >= shown);
            QVERIFY(!m_page->Labels()->button(k)->isHidden());
        }
    }

    // An edit shows at once, is not stored, and a tab switch loses it.
    void editIsLostOnTabSwitch()
    {
        Tab(QMxSetup::TabInput);
        MxTap(Caption(0));
        QMxKeyboard* kb = m_page->Keyboard();
        QVERIFY(kb->isVisible());
        QCOMPARE(kb->Input()->text(), QString("Camera A"));
        QCOMPARE(kb->Mode(), int(QMxKeyboard::ModeText));
        // Takes the "A" off the end, leaving "Camera " with its space for the new digit.
        MxTapKey(kb, Qt::Key_Backspace);
        MxType(kb, "2");
        MxTapKey(kb, Qt::Key_Enter);
        QVERIFY(kb->isHidden());
        QCOMPARE(Caption(0)->text(), QString("Camera 2"));
        QCOMPARE(QString(g_mxConfig->acCaptionInput[0]), QString("Camera A"));

        // Going away and back makes the page fill the input captions again, which is what drops
        // the edit.
        Tab(QMxSetup::TabOutput);
        Tab(QMxSetup::TabInput);
        QCOMPARE(Caption(0)->text(), QString("Camera A"));
        QCOMPARE(Stored("input1"), QString("Camera A"));
    }

    // Default then Save stores numbers for the current tab only.
    void defaultThenSaveOneTab_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("count");
        QTest::newRow("scene") << int(QMxSetup::TabScene) << "scene" << kScenes;
        QTest::newRow("input") << int(QMxSetup::TabInput) << "input" << kPorts;
        QTest::newRow("output") << int(QMxSetup::TabOutput) << "output" << kPorts;
    }
    void defaultThenSaveOneTab()
    {
        QFETCH(int, tab);
        QFETCH(QString, prefix);
        QFETCH(int, count);
        Tab(tab);
        Act(QMxSetup::ActDefault);
        for (int k = 0; k < count; ++k) QCOMPARE(Caption(k)->text(), QString::number(k + 1));
        // Nothing stored by Default alone.
        QCOMPARE(Stored("input1"), QString("Camera A"));
        Act(QMxSetup::ActSave);
        for (int k = 0; k < count; ++k) QCOMPARE(Stored(QString("%1%2").arg(prefix).arg(k + 1)), QString::number(k + 1));
        const QMap<QString, QString> others = {
            {"input1", "Camera A"}, {"output3", "Projector"}, {"scene2", "Evening"}};
        // Skips the seeded caption of the tab just saved: with prefix "input" it checks that
        // output3 and scene2 are untouched.
        for (auto it = others.begin(); it != others.end(); ++it)
            if (!it.key().startsWith(prefix)) QCOMPARE(Stored(it.key()), it.value());
    }

    void savedEditReachesFileAndBlock()
    {
        Tab(QMxSetup::TabScene);
        MxTap(Caption(4));
        QMxKeyboard* kb = m_page->Keyboard();
        // The entry line opens with the present caption, here the "5" of an unnamed scene, so it
        // is cleared before typing.
        kb->Input()->clear();
        MxType(kb, "night [2]");
        MxTapKey(kb, Qt::Key_Enter);
        Act(QMxSetup::ActSave);
        QCOMPARE(Stored("scene5"), QString("night [2]"));
        QCOMPARE(QString(g_mxConfig->acCaptionScene[4]), QString("night [2]"));
        QCOMPARE(QString(g_mxConfig->acCaptionScene[1]), QString("Evening"));
    }

    // Load drops unsaved edits and tells every page that takes captions.
    void loadRefreshes()
    {
        Tab(QMxSetup::TabOutput);
        MxTap(Caption(2));
        // Typed without clearing, so the letter is added to the end of "Projector".
        MxType(m_page->Keyboard(), "x");
        MxTapKey(m_page->Keyboard(), Qt::Key_Enter);
        QCOMPARE(Caption(2)->text(), QString("Projectorx"));
        // Someone else changed the file meanwhile.
        MxWriteIni(m_unit->Path("/home/app/config/caption.ini"), {"caption/output4=Monitor"});

        // The spy must exist before Load is pressed, as it counts only signals sent after it is
        // made.
        QSignalSpy loaded(g_mxComm, &QMxComm::OnLoadCaption);
        Act(QMxSetup::ActLoad);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(Caption(2)->text(), QString("Projector"));
        QCOMPARE(Caption(3)->text(), QString("Monitor"));
        QCOMPARE(QString(g_mxConfig->acCaptionOutput[3]), QString("Monitor"));
        QCOMPARE(m_page->Notice(), QString("Stored captions loaded"));
    }

    // Number labels keep 20 x 40 and 12-pixel text at every port count, and every
    // label's text fits its box ("160 :" as well as "01 :").
    void numberLabelsKeepTheirSize_data()
    {
        QTest::addColumn<int>("ports");
        QTest::newRow("8 ports") << 8;
        QTest::newRow("160 ports") << 160;
    }
    void numberLabelsKeepTheirSize()
    {
        QFETCH(int, ports);
        // Replaces the unit and page that init made. With 10 scenes, 8 ports give 10 labels and
        // 160 ports give 160.
        Build(ports, 10);
        const QList<QAbstractButton*> labels = m_page->Labels()->buttons();
        QCOMPARE(labels.size(), qMax(ports, 10));
        for (QAbstractButton* label : labels) {
            QCOMPARE(label->size(), QSize(20, 40));
            QCOMPARE(QFontInfo(label->font()).pixelSize(), 12);
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= 20, qPrintable(label->text()));
        }
        // The digits are drawn 12-pixel high: about 9 pixels of ink, not 5.
        QImage shot = labels[0]->grab().toImage();
        // Starts as an empty range, so the first dark pixel sets both ends. A label without ink
        // gives a negative height and fails below.
        int top = shot.height(), bottom = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 100) {
                    top = qMin(top, y);
                    bottom = qMax(bottom, y);
                }
        // Both end rows count, hence the + 1: ink from row 14 to row 22 is 9 high.
        QVERIFY2(bottom - top + 1 >= 8, qPrintable(QString("ink %1 px high").arg(bottom - top + 1)));
    }

    // The keyboard says what is edited; Save says it saved; a long caption shows
    // whole on the entry line and with an ellipsis on its button.
    void promptConfirmationAndElision()
    {
        Tab(QMxSetup::TabInput);
        MxTap(Caption(1));
        QMxKeyboard* kb = m_page->Keyboard();
        QCOMPARE(kb->Prompt(), QString("Input 2"));
        kb->Input()->clear();
        // MxType looks for a key showing exactly the wanted character, so the capitals must be on
        // the keys first; the second press brings the small letters back.
        MxTapKey(kb, Qt::Key_CapsLock);
        MxType(kb, "CAMERA LEFT WIDE");
        MxTapKey(kb, Qt::Key_CapsLock);
        QCOMPARE(kb->Input()->displayText(), QString("CAMERA LEFT WIDE"));
        MxTapKey(kb, Qt::Key_Enter);
        auto* b = qobject_cast<MxCaptionButton*>(Caption(1));
        QVERIFY(b);
        QCOMPARE(b->text(), QString("CAMERA LEFT WIDE"));
        // The button keeps the whole caption in text() and shortens only what it draws, ending in
        // U+2026, the ellipsis.
        QVERIFY2(b->ShownText().endsWith(QChar(0x2026)) && b->ShownText().startsWith("CAMERA"),
                 qPrintable(b->ShownText()));
        Tab(QMxSetup::TabScene);
        MxTap(Caption(2));
        QCOMPARE(kb->Prompt(), QString("Scene 3"));
        MxTapKey(kb, Qt::Key_Escape);

        QVERIFY(m_page->Notice().isEmpty());
        Act(QMxSetup::ActSave);
        QCOMPARE(m_page->Notice(), QString("Captions saved"));
        QVERIFY(m_page->findChild<QLabel*>("m_labNotice")->isVisible());
        // The notice goes away by itself; the waiting macro keeps events running so that this can
        // happen.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->Notice().isEmpty(), 10000);
    }
};

QTEST_MAIN(TstCaptionPage)
#include "tst_captionpage.moc"
