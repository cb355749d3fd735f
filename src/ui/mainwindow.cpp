#include "mainwindow.h"
#include "ui_mainwindow.h"
#include "mxapplication.h"
#include "mxuistyle.h"
#include "qmxscene.h"
#include "qmxsetup.h"
#include "qmxstatus.h"
#include "qmxswitch.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>

#include <cstdio>

namespace {

// The menu bar takes 90 pixels and the strip 5, so the pages start at y = 95 and keep 600 - 95 =
// 505 of the height.
const QRect kPageArea(0, 95, 1024, 505);
constexpr int kBuildInterval = 2000;

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // After the form: its resize() would drop the full-screen state of a window not yet shown.
    setWindowState(Qt::WindowFullScreen);
    InitEarly();
    m_nPageTimer = startTimer(kBuildInterval, Qt::CoarseTimer);

    // While the backlight is off the screen shows nothing; a window on a PC (the
    // simulator) says so, so that the tap that wakes it is not taken for a lost one.
    m_pAsleep = new QLabel("display asleep\n\ntap to wake it", this);
    m_pAsleep->setObjectName("m_labAsleep");
    m_pAsleep->setGeometry(0, 0, 1024, 600);
    m_pAsleep->setAlignment(Qt::AlignCenter);
    m_pAsleep->setStyleSheet("QLabel {background-color: rgba(0, 0, 0, 215); color: #9a9a9a; font-size: 32px;}");
    m_pAsleep->hide();
    // With a plain QApplication the cast gives null, nothing is connected and the cover stays
    // hidden.
    if (auto* app = qobject_cast<MxApplication*>(QCoreApplication::instance()))
        connect(app, &MxApplication::SleepChanged, this, &MainWindow::ShowAsleep);
}

void MainWindow::ShowAsleep(bool asleep)
{
    m_pAsleep->setVisible(asleep);
    // The pages are created after the cover and so stack above it; without raise() they would hide
    // it.
    if (asleep) m_pAsleep->raise();
}

MainWindow::~MainWindow()
{
    // These two have no Qt parent. The widgets are children of the window or of its menu bar and
    // are deleted with it.
    delete m_pMenuGroup;
    delete ui;
}

void MainWindow::InitEarly()
{
    m_pMenuBar = new QWidget(this);
    m_pMenuBar->setGeometry(0, 0, 1024, 90);
    auto* row = new QHBoxLayout(m_pMenuBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Made without a parent: addWidget() hands the logo and the menu buttons to m_pMenuBar. Their
    // widths fill the row exactly, 224 + 4 * 200 = 1024.
    m_pLogo = new QPushButton();
    m_pLogo->setFixedSize(224, 90);
    m_pLogo->setFocusPolicy(Qt::NoFocus);
    m_pLogo->setStyleSheet(QString("QPushButton {border: solid 0; border-radius:0; background-image: url(%1); }")
                               .arg(MxImagePath("logo.png")));
    row->addWidget(m_pLogo);

    m_pMenuGroup = new QButtonGroup();
    m_pMenuGroup->setExclusive(true);
    // The page changes when the button is released, not when it goes down.
    connect(m_pMenuGroup, &QButtonGroup::idReleased, this, &MainWindow::OnMenuPressed);
    for (int i = 0; i < kPages; ++i) {
        auto* b = new QPushButton();
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(200, 90);
        // Picture names count from 1 while ids count from 0: button 0 uses btn_menu_1.png, and
        // btn_menu_1_.png while checked.
        const QString normal = MxImagePath(QString("btn_menu_%1.png").arg(i + 1));
        const QString checked = MxImagePath(QString("btn_menu_%1_.png").arg(i + 1));
        b->setStyleSheet(QString("QPushButton {border: solid 0; border-radius:0; background-image: url(%1); }"
                                 "QPushButton:checked {background-image: url(%2)}")
                             .arg(normal, checked));
        m_pMenuGroup->addButton(b, i);
        row->addWidget(b);
    }

    auto* strip = new QWidget(this);
    strip->setGeometry(0, 90, 1024, 5);
    strip->setStyleSheet("background-color:#01AFF4");

    m_pMenuGroup->button(0)->setChecked(true);
}

QWidget* MainWindow::Page(int index) const
{
    switch (index) {
    case 0: return m_pSwitch;
    case 1: return m_pScene;
    case 2: return m_pCaption;
    case 3: return m_pStatus;
    default: return nullptr;
    }
}

void MainWindow::OnMenuPressed(int index)
{
    if (index < 0 || index >= kPages) return;
    for (int i = 0; i < kPages; ++i) {
        QWidget* page = Page(i);
        if (page) page->setVisible(i == index);
    }
}

void MainWindow::timerEvent(QTimerEvent*)
{
    if (m_nPageTimer <= 0) return;
    killTimer(m_nPageTimer);
    m_nPageTimer = 0;

    QWidget* page = nullptr;
    if (!m_pSwitch) {
        page = m_pSwitch = new QMxSwitch(this);
    } else if (!m_pScene) {
        page = m_pScene = new QMxScene(this);
    } else if (!m_pCaption) {
        page = m_pCaption = new QMxSetup(this);
    } else if (!m_pStatus) {
        page = m_pStatus = new QMxStatus(this);
    } else {
        return;
    }
    page->setGeometry(kPageArea);
    if (page == m_pSwitch) {
        m_pSwitch->show();
        if (QAbstractButton* first = m_pSwitch->InputGroup()->button(0)) first->click();
    } else {
        page->hide();
    }
    if (!m_pStatus) {
        m_nPageTimer = startTimer(kBuildInterval, Qt::CoarseTimer);
        return;
    }
    // Every page exists and no timer runs from here on. Said once, so that whoever
    // watches the unit start (a test, a support engineer) knows the screen is whole.
    std::printf("touch pages built\n");
    std::fflush(stdout);
}
