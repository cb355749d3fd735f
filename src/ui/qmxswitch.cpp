/*
 * Builds a touch page of input, output and action buttons for the ports counted at construction,
 * and turns taps into route commands. An input tap sends nothing: it only moves the selection,
 * which output and action taps then read from the exclusive input group. Commands go out through
 * g_mxComm, and the result comes back through the live map, which Refresh compares with the
 * selection to set the output buttons. Button ids are zero-based port indexes throughout, so the
 * input with id 4 is shown as "Input 5".
 */
#include "qmxswitch.h"
#include "mainwindow.h"
#include "mxcaptionbutton.h"
#include "mxshownrefresh.h"
#include "mxuistyle.h"
#include "qmxwidget.h"
#include "core/qmxcomm.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kActions = 5;
// Id of the last action button, which opens another page instead of sending a matrix command.
constexpr int kActionScenes = 4;

int PortsNow()
{
    // Without the shared block the count is 0, so the page is built with empty grids.
    return g_mxConfig ? MxPortCount() : 0;
}

} // namespace

// Above 21 ports the diagram gives up its width to the grids. For 16 ports a grid is 3 * 105
// pixels of buttons plus gaps and margins, for 32 ports 4 * 102.
QMxSwitch::Band QMxSwitch::BandFor(int n)
{
    if (n <= 10) return {2, 155, 95, true};
    if (n <= 21) return {3, 105, 68, true};
    if (n <= 40) return {4, 102, 46, false};
    return {5, 75, 45, false};
}

QMxSwitch::QMxSwitch(QWidget* parent) : QWidget(parent)
{
    hide();
    m_nButtons = PortsNow();
    const Band band = BandFor(m_nButtons);
    if (m_nButtons > 40) setStyleSheet("font-size: 12px");

    m_pInputs = new QButtonGroup();
    m_pInputs->setExclusive(true);
    m_pOutputs = new QButtonGroup();
    // One input may feed several outputs, so several output buttons can be checked at once, or
    // none.
    m_pOutputs->setExclusive(false);
    m_pActions = new QButtonGroup();
    m_pActions->setExclusive(true);
    connect(m_pInputs, &QButtonGroup::idClicked, this, &QMxSwitch::OnInputPressed);
    // A change of selection toggles two buttons, the old one off and the new one on; only the
    // latter updates the line.
    connect(m_pInputs, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) ShowSelectedCaption();
    });
    connect(m_pOutputs, &QButtonGroup::idClicked, this, &QMxSwitch::OnOutputPressed);
    connect(m_pActions, &QButtonGroup::idClicked, this, &QMxSwitch::OnActionPressed);

    auto* box = new QHBoxLayout();
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(BuildGrid(m_pInputs, m_nButtons, band));
    if (band.view) {
        m_pView = new QMxWidget();
        m_pView->setFixedSize(200, 485);
        box->addWidget(m_pView);
    } else {
        box->addSpacing(2);
    }
    box->addWidget(BuildGrid(m_pOutputs, m_nButtons, band));
    box->addSpacing(2);

    auto* actions = new QVBoxLayout();
    actions->setContentsMargins(2, 2, 2, 2);
    actions->setSpacing(2);
    // The selected input and its whole caption, which its button may show cut short.
    m_pSelected = new QLabel();
    m_pSelected->setObjectName("m_labSelected");
    m_pSelected->setFixedSize(150, 66);
    m_pSelected->setWordWrap(true);
    m_pSelected->setAlignment(Qt::AlignCenter);
    m_pSelected->setStyleSheet("QLabel {font-size: 14px; color: #000000; background-color: #ffffff; "
                               "border-radius: 5px; padding: 2px;}");
    actions->addWidget(m_pSelected, 0, Qt::AlignRight);
    for (int j = 0; j < kActions; ++j) {
        auto* b = new QPushButton();
        b->setFixedSize(150, 75);
        b->setFocusPolicy(Qt::NoFocus);
        // Image numbers start at 1: id 0 uses btn_act_1.png, and btn_act_1_.png while pressed.
        const QString normal = MxImagePath(QString("btn_act_%1.png").arg(j + 1));
        const QString pressed = MxImagePath(QString("btn_act_%1_.png").arg(j + 1));
        b->setStyleSheet(QString("QPushButton {border: solid 0;  border-radius:0; background-image: url(%1); }"
                                 "QPushButton:pressed {background-image: url(%2)}")
                             .arg(normal, pressed));
        m_pActions->addButton(b, j);
        actions->addWidget(b, 0, Qt::AlignRight);
    }
    box->addLayout(actions);
    setLayout(box);

    // Needs both grids and m_pSelected to exist, as it writes to all of them.
    OnLoadCaption();
    if (g_mxComm) connect(g_mxComm, &QMxComm::OnLoadCaption, this, &QMxSwitch::OnLoadCaption);
    // The routes shown change only with the live map: with the pass loop running,
    // its map watch says when, and an idle page does not wake the GUI thread.
    const bool watched = g_mxComm && g_mxComm->isRunning();
    new MxShownRefresh(this, 200, watched ? g_mxComm->MxMapWatchFd() : -1);
}

// The buttons belong to the widget tree and go later, in the QWidget destructor.
QMxSwitch::~QMxSwitch()
{
    // The groups have no parent object.
    delete m_pInputs;
    delete m_pOutputs;
    delete m_pActions;
}

QScrollArea* QMxSwitch::BuildGrid(QButtonGroup* group, int count, const Band& band)
{
    auto* area = new QScrollArea();
    auto* container = new QWidget();
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(3);
    for (int k = 0; k < count; ++k) {
        auto* b = new MxCaptionButton();
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(band.buttonWidth, band.buttonHeight);
        group->addButton(b, k);
        // Filled row by row: with 3 columns, k = 7 lands in row 2, column 1.
        grid->addWidget(b, k / band.columns, k % band.columns);
    }
    // The area takes ownership of the container, whose layout must be set before this call for it
    // to show.
    area->setWidget(container);
    area->verticalScrollBar()->setSingleStep(480);
    return area;
}

void QMxSwitch::OnInputPressed(int)
{
    // The exclusive group has recorded the selection; the outputs follow it now.
    Refresh();
}

// Toggles one route. If output 2 carries input 4 and 4 is selected, the tap disconnects it; if it
// carries 7, input 4 replaces it. The checkable button has already flipped itself by now, and
// Refresh sets it to what the map says.
void QMxSwitch::OnOutputPressed(int output)
{
    if (!g_mxComm) return;
    const int selected = m_pInputs->checkedId();
    if (selected == MxRouteGet(output))
        g_mxComm->MxCmdOneToOne(MX_ROUTE_NONE, uint16_t(output));
    else
        g_mxComm->MxCmdOneToOne(uint16_t(selected & 0xFFFF), uint16_t(output));
}

void QMxSwitch::OnActionPressed(int id)
{
    if (!g_mxComm) return;
    // With no input chosen checkedId() is -1, which the mask turns into 0xFFFF, the map's value
    // for no input.
    const auto selected = uint16_t(m_pInputs->checkedId() & 0xFFFF);
    switch (id) {
    case 0: g_mxComm->MxCmdOneToAll(selected); break;
    case 1: g_mxComm->MxCmdOneToNone(selected); break;
    case 2: g_mxComm->MxCmdAllToAll(); break;
    case 3: g_mxComm->MxCmdAllToNone(); break;
    case kActionScenes:
        // Clicks the menu button as a user would, so its own handlers run. Under a parent that is
        // not a MainWindow nothing happens.
        if (auto* window = qobject_cast<MainWindow*>(parentWidget())) window->MenuGroup()->button(1)->click();
        break;
    default: break;
    }
}

void QMxSwitch::timerEvent(QTimerEvent*)
{
    Refresh();
}

void QMxSwitch::Refresh()
{
    if (isHidden() || !g_mxConfig) return;
    // Cheap to call each time: setMap compares with its own copy and repaints only on a
    // difference.
    if (m_pView) m_pView->setMap(g_mxConfig->anRouteMap);
    const int selected = m_pInputs->checkedId();
    // The buttons were added in id order; button(id) would search the group for each.
    const QList<QAbstractButton*> outputs = m_pOutputs->buttons();
    // The port count can differ from the one the page was built with; the smallest limit keeps
    // both the button list and the map in range.
    const int n = qMin(qMin(m_nButtons, PortsNow()), outputs.size());
    for (int o = 0; o < n; ++o) {
        const bool routed = selected == MxRouteGet(o);
        QAbstractButton* b = outputs[o];
        // setChecked emits no clicked signal, so following the map never sends a command back.
        if (b->isChecked() != routed) b->setChecked(routed);
    }
}

void QMxSwitch::OnLoadCaption()
{
    if (!g_mxConfig) return;
    const int n = qMin(m_nButtons, PortsNow());
    for (int k = 0; k < n; ++k) {
        m_pInputs->button(k)->setText(MxCaptionText(g_mxConfig->acCaptionInput[k]));
        m_pOutputs->button(k)->setText(MxCaptionText(g_mxConfig->acCaptionOutput[k]));
    }
    // The selected input's caption may be among those just replaced.
    ShowSelectedCaption();
}

QString QMxSwitch::SelectedCaption() const
{
    return m_pSelected->text();
}

void QMxSwitch::ShowSelectedCaption()
{
    const int selected = m_pInputs->checkedId();
    // No button has the id -1, so an empty selection gives null here.
    QAbstractButton* b = m_pInputs->button(selected);
    if (!b) {
        m_pSelected->setText("No input chosen");
        return;
    }
    const QString number = QString("Input %1").arg(selected + 1);
    // A caption that is only the number says nothing more.
    const QString caption = b->text();
    // For id 4, an empty caption or "5" gives "Input 5", while "Camera" gives "Input 5" with
    // "Camera" on a second line.
    m_pSelected->setText(caption.isEmpty() || caption == QString::number(selected + 1) ? number
                                                                                       : number + "\n" + caption);
}
