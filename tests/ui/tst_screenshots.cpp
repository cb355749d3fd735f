// Pictures of the whole window for a person to look at, saved under
// <build>/screenshots/: the switch page for several matrix sizes, the scene page,
// every page at 16 and 160 ports, and the pages' feedback after an action. Each picture must carry the generated button pictures (found through the
// picture-set folder of the block) and the page it was taken of.
#include "mxuitest.h"
#include "ui/mainwindow.h"
#include "ui/mxscreengrab.h"
#include "ui/qmxkeyboard.h"
#include "ui/qmxscene.h"
#include "ui/qmxsetup.h"
#include "ui/qmxstatus.h"
#include "ui/qmxswitch.h"
#include "ui/qmxwidget.h"

#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTimerEvent>

namespace {

QString ShotDir()
{
    const QString dir = QStringLiteral(MX_TEST_DATA_DIR "/../screenshots");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

void SetCaptions(int ports, int scenes)
{
    const char* const named[] = {"Camera 1", "Camera 2", "PC Studio", "Media player"};
    for (int k = 0; k < ports; ++k) {
        const QByteArray number = QByteArray::number(k + 1);
        const QByteArray in = k < 4 ? QByteArray(named[k]) : number;
        const QByteArray out = k == 0 ? QByteArray("Projector L") : number;
        MxFieldSet(g_mxConfig->acCaptionInput[k], 32, in.constData(), size_t(in.size()));
        MxFieldSet(g_mxConfig->acCaptionOutput[k], 32, out.constData(), size_t(out.size()));
    }
    for (int s = 0; s < scenes; ++s) {
        const QByteArray text = s == 0 ? QByteArray("Morning") : QByteArray::number(s + 1);
        MxFieldSet(g_mxConfig->acCaptionScene[s], 32, text.constData(), size_t(text.size()));
    }
}

// Captions as long as the keyboard allows, where the pages must cut them short.
void SetLongCaptions()
{
    MxFieldSet(g_mxConfig->acCaptionInput[4], 32, "Camera Left Wide", 16);
    MxFieldSet(g_mxConfig->acCaptionOutput[1], 32, "Foyer Screen 2nd", 16);
    MxFieldSet(g_mxConfig->acCaptionScene[2], 32, "Evening Concert", 15);
}

// Some inputs fanned out, some one to one, a few outputs free.
void SetSomeRoutes(int ports)
{
    MxUiClearRoutes();
    for (int o = 0; o < ports; ++o)
        if (o % 5 != 4) MxRouteSet(o, uint16_t(o % 3 == 0 ? (o * 7) % ports : o / 2));
}

QImage Shot(MainWindow& w, const QString& name)
{
    const QString path = ShotDir() + "/" + name + ".png";
    if (!MxSaveWindowPicture(&w, path.toLocal8Bit().constData())) return QImage();
    return QImage(path);
}

// The colour at the middle of widget b, in window coordinates of the picture.
QColor At(const QImage& img, QWidget* window, QWidget* b, QPoint offset = QPoint())
{
    return img.pixelColor(b->mapTo(window, b->rect().center() + offset));
}

} // namespace

class TestScreenshots : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MxTestComm> m_comm;

    std::unique_ptr<MainWindow> Window(int pages)
    {
        std::unique_ptr<MainWindow> w(new MainWindow());
        w->setWindowState(Qt::WindowNoState);
        w->setFixedSize(1024, 600);
        w->show();
        for (int i = 0; i < pages; ++i) {
            QTimerEvent e(w->PageTimer());
            QCoreApplication::sendEvent(w.get(), &e);
        }
        return w;
    }

private slots:
    void initTestCase() { m_comm = MxUiStartComm(8, 16); }
    void cleanupTestCase() { m_comm.reset(); }

    void switchPage_data()
    {
        QTest::addColumn<int>("ports");
        for (int n : {8, 16, 32, 64}) QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void switchPage()
    {
        QFETCH(int, ports);
        MxUiSetPorts(ports);
        SetCaptions(ports, 16);
        SetSomeRoutes(ports);
        auto w = Window(1);
        QMxSwitch* page = w->SwitchPage();
        MxUiTap(page->InputGroup()->button(1));
        QTRY_VERIFY_WITH_TIMEOUT(page->OutputGroup()->button(2)->isChecked(), kMxUiRefreshWait);
        const QImage img = Shot(*w, QString("switch_%1").arg(ports));
        QCOMPARE(img.size(), QSize(1024, 600));
        // Button pictures are there: the action faces and the checked menu are not the grey window.
        const QColor window(0xee, 0xee, 0xee);
        for (QAbstractButton* b : page->ActionGroup()->buttons()) QVERIFY(At(img, w.get(), b, QPoint(-50, 0)) != window);
        QCOMPARE(At(img, w.get(), w->MenuGroup()->button(0), QPoint(90, 40)), QColor(0x01, 0xAF, 0xF4));
        // The selected input and the outputs it feeds are blue, the others grey.
        QCOMPARE(At(img, w.get(), page->InputGroup()->button(1), QPoint(-30, -15)), QColor(0x01, 0xAF, 0xF4));
        QCOMPARE(At(img, w.get(), page->InputGroup()->button(0), QPoint(-30, -15)), QColor(0x88, 0x88, 0x88));
        QCOMPARE(At(img, w.get(), page->OutputGroup()->button(2), QPoint(-30, -15)), QColor(0x01, 0xAF, 0xF4));
    }

    void scenePage_data()
    {
        QTest::addColumn<int>("ports");
        QTest::addColumn<int>("scenes");
        QTest::newRow("16 ports, 16 scenes") << 16 << 16;
        QTest::newRow("160 ports, 40 scenes") << 160 << 40;
    }
    void scenePage()
    {
        QFETCH(int, ports);
        QFETCH(int, scenes);
        MxUiSetPorts(ports);
        g_mxConfig->nScene = scenes;
        SetCaptions(ports, scenes);
        SetSomeRoutes(ports);
        auto w = Window(2);
        MxUiTap(w->MenuGroup()->button(1));
        QMxScene* page = w->ScenePage();
        QVERIFY(page->isVisible());
        // Scene 1 holds a different routing from the live one.
        for (int o = 0; o < ports; ++o) MxMapSet(MxMapBytes(g_mxConfig, 1), o, uint16_t(ports - 1 - o));
        QTRY_VERIFY_WITH_TIMEOUT(page->SceneView()->MapEntry(0) == ports - 1 && page->LiveView()->MapEntry(1) == MxRouteGet(1),
                                 kMxUiRefreshWait);
        const QImage img = Shot(*w, QString("scene_%1_%2").arg(ports).arg(scenes));
        QCOMPARE(img.size(), QSize(1024, 600));
        QCOMPARE(At(img, w.get(), w->MenuGroup()->button(1), QPoint(90, 40)), QColor(0x01, 0xAF, 0xF4));
        QCOMPARE(At(img, w.get(), page->SceneGroup()->button(0), QPoint(-40, -15)), QColor(0x01, 0xAF, 0xF4));
    }

    // Every page as the menu shows it, at a small and at the largest matrix, with
    // long captions among the short ones.
    void everyPage_data()
    {
        QTest::addColumn<int>("ports");
        QTest::newRow("16") << 16;
        QTest::newRow("160") << 160;
    }
    void everyPage()
    {
        QFETCH(int, ports);
        MxUiSetPorts(ports);
        g_mxConfig->nScene = ports > 16 ? 40 : 16;
        SetCaptions(ports, g_mxConfig->nScene);
        SetLongCaptions();
        SetSomeRoutes(ports);
        auto w = Window(MainWindow::kPages);
        MxUiTap(w->SwitchPage()->InputGroup()->button(1));
        const char* const names[] = {"page_1_switch", "page_2_scenes", "page_3_captions", "page_4_status"};
        for (int i = 0; i < MainWindow::kPages; ++i) {
            MxUiTap(w->MenuGroup()->button(i));
            QVERIFY(w->Page(i)->isVisible());
            // The diagrams have taken the routing (the switch page has none at 160).
            if (i == 1) QTRY_VERIFY_WITH_TIMEOUT(w->ScenePage()->LiveView()->MapEntry(0) == MxRouteGet(0), kMxUiRefreshWait);
            if (i == 0 && w->SwitchPage()->MatrixView())
                QTRY_VERIFY_WITH_TIMEOUT(w->SwitchPage()->MatrixView()->MapEntry(0) == MxRouteGet(0), kMxUiRefreshWait);
            const QImage img = Shot(*w, QString("%1_%2").arg(names[i]).arg(ports));
            QCOMPARE(img.size(), QSize(1024, 600));
            QCOMPARE(At(img, w.get(), w->MenuGroup()->button(i), QPoint(90, 40)), QColor(0x01, 0xAF, 0xF4));
            for (int j = 0; j < MainWindow::kPages; ++j)
                if (j != i) QVERIFY(At(img, w.get(), w->MenuGroup()->button(j), QPoint(90, 40)) != QColor(0x01, 0xAF, 0xF4));
        }
    }

    // What the operator sees after acting: the keyboard with its prompt, a saved
    // scene, saved captions, a refused address, the save lock in words.
    void feedback()
    {
        MxUiSetPorts(16);
        g_mxConfig->nScene = 16;
        SetCaptions(16, 16);
        SetLongCaptions();
        auto w = Window(MainWindow::kPages);

        MxUiTap(w->MenuGroup()->button(2));
        QMxSetup* captions = w->CaptionPage();
        QVERIFY(!captions->Scroll()->horizontalScrollBar()->isVisible());
        MxUiTap(captions->Tabs()->button(QMxSetup::TabInput));
        MxUiTap(captions->Captions()->button(4));
        QVERIFY(captions->Keyboard()->isVisible());
        QVERIFY(!Shot(*w, "keyboard_caption").isNull());
        MxUiTap(captions->Keyboard()->Keys()->button(Qt::Key_Escape));
        captions->SaveButton()->setEnabled(true);
        MxUiTap(captions->SaveButton());
        QVERIFY(!Shot(*w, "captions_saved").isNull());

        MxUiTap(w->MenuGroup()->button(1));
        QMxScene* scenes = w->ScenePage();
        scenes->SaveButton()->setEnabled(true);
        MxUiTap(scenes->SceneGroup()->button(0));
        MxUiTap(scenes->SaveButton());
        QVERIFY(!Shot(*w, "scene_saved").isNull());

        MxUiTap(w->MenuGroup()->button(3));
        QMxStatus* status = w->StatusPage();
        auto* ip1 = status->findChild<QPushButton*>("m_btnEth0");
        MxUiTap(ip1);
        QMxKeyboard* kb = status->Keyboard();
        kb->Input()->setText("100.508.0.80");
        QVERIFY(!Shot(*w, "keyboard_address").isNull());
        MxUiTap(kb->Keys()->button(Qt::Key_Enter));
        QVERIFY(status->Message().contains("is not an address"));
        QVERIFY(!Shot(*w, "status_bad_address").isNull());
        MxUiTap(status->findChild<QPushButton*>("m_btnAct0"));
        kb->Input()->setText("1234");
        MxUiTap(kb->Keys()->button(Qt::Key_Enter));
        QCOMPARE(status->Message(), QString("Wrong password: still locked"));
        QVERIFY(!Shot(*w, "status_wrong_password").isNull());
    }

    void startPicture()
    {
        const QImage img(MxImagePath("startup.png"));
        QCOMPARE(img.size(), QSize(1024, 600));
        QVERIFY(img.save(ShotDir() + "/startup.png"));
    }
};

MX_UI_TEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
