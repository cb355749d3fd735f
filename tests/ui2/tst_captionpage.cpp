// The caption page on a real block and a real captions file: tabs, editing with the
// keyboard, Default, Load and Save.
#include "mxtestunit.h"
#include "mxuitest.h"
#include "ui/mxuistyle.h"
#include "ui/qmxkeyboard.h"
#include "ui/qmxsetup.h"
#include "core/qmxcomm.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <memory>

namespace {
constexpr int kPorts = 16;
constexpr int kScenes = 32;
}

class TstCaptionPage : public QObject {
    Q_OBJECT
    std::unique_ptr<MxTestComm> m_unit;
    std::unique_ptr<QWidget> m_window;
    QMxSetup* m_page = nullptr;

    QString CaptionIni() const { return QString::fromStdString(m_unit->Path("/home/app/config/caption.ini")); }
    QAbstractButton* Caption(int k) const { return m_page->Captions()->button(k); }
    void Tab(int id) { MxTap(m_page->Tabs()->button(id)); }
    void Act(int id) { MxTap(m_page->Actions()->button(id)); }
    QString Stored(const QString& key) const
    {
        return QSettings(CaptionIni(), QSettings::IniFormat).value("caption/" + key).toString();
    }

private slots:
    void initTestCase()
    {
        qApp->setStyleSheet(MxStyleSheet());
        qApp->setFont(MxApplicationFont());
    }

    void init()
    {
        m_unit.reset(new MxTestComm);
        MxWriteIni(m_unit->Path("/home/app/config/setup.ini"),
                   {QString("system/port=%1").arg(kPorts), QString("system/scene=%1").arg(kScenes)});
        MxWriteIni(m_unit->Path("/home/app/config/caption.ini"),
                   {"caption/input1=Camera A", "caption/output3=Projector", "caption/scene2=Evening"});
        QVERIFY(m_unit->Start());
        m_window.reset(new QWidget);
        m_window->setFixedSize(1024, 600);
        m_page = new QMxSetup(m_window.get());
        m_page->setGeometry(0, 95, 1024, 505);
        QVERIFY(m_page->isHidden());
        m_page->show();
        m_window->show();
    }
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
        QCOMPARE(Caption(slot + 1)->text(), QString::number(slot + 2));
        for (int k = 0; k < kScenes; ++k) {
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
        MxTapKey(kb, Qt::Key_Backspace);
        MxType(kb, "2");
        MxTapKey(kb, Qt::Key_Enter);
        QVERIFY(kb->isHidden());
        QCOMPARE(Caption(0)->text(), QString("Camera 2"));
        QCOMPARE(QString(g_mxConfig->acCaptionInput[0]), QString("Camera A"));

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
        for (auto it = others.begin(); it != others.end(); ++it)
            if (!it.key().startsWith(prefix)) QCOMPARE(Stored(it.key()), it.value());
    }

    void savedEditReachesFileAndBlock()
    {
        Tab(QMxSetup::TabScene);
        MxTap(Caption(4));
        QMxKeyboard* kb = m_page->Keyboard();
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
        MxType(m_page->Keyboard(), "x");
        MxTapKey(m_page->Keyboard(), Qt::Key_Enter);
        QCOMPARE(Caption(2)->text(), QString("Projectorx"));
        // Someone else changed the file meanwhile.
        MxWriteIni(m_unit->Path("/home/app/config/caption.ini"), {"caption/output4=Monitor"});

        QSignalSpy loaded(g_mxComm, &QMxComm::OnLoadCaption);
        Act(QMxSetup::ActLoad);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(Caption(2)->text(), QString("Projector"));
        QCOMPARE(Caption(3)->text(), QString("Monitor"));
        QCOMPARE(QString(g_mxConfig->acCaptionOutput[3]), QString("Monitor"));
    }
};

QTEST_MAIN(TstCaptionPage)
#include "tst_captionpage.moc"
