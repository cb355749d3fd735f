#include "qmxscene.h"
#include "mxcaptionbutton.h"
#include "mxnotice.h"
#include "mxshownrefresh.h"
#include "mxuistyle.h"
#include "qmxwidget.h"
#include "core/qmxcomm.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace {

constexpr int kColumns = 5;

// Without the shared block the count is 0 and the page is built with no scene buttons.
int ScenesNow()
{
    return g_mxConfig ? MxSceneCount() : 0;
}

constexpr int kSceneWidth = 115;
constexpr int kGridSpacing = 5;
constexpr int kActionWidth = 180;
constexpr int kActionHeight = 65;
// The message sits between "<< load" and "save >>", in the row they share.
constexpr int kNoticeWidth = 170;
const char kLoadText[] = "<< load";

QPushButton* MakeButton(QPushButton* b, const QString& text, int w, int h, bool checkable)
{
    b->setText(text);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(w, h);
    return b;
}

} // namespace

QMxScene::QMxScene(QWidget* parent) : QWidget(parent)
{
    hide();
    m_pScenes = new QButtonGroup();
    m_pScenes->setExclusive(true);
    m_pActions = new QButtonGroup();
    m_pActions->setExclusive(true);
    connect(m_pScenes, &QButtonGroup::idClicked, this, &QMxScene::OnScenePressed);
    connect(m_pActions, &QButtonGroup::idClicked, this, &QMxScene::OnSceneActionPressed);

    auto* box = new QHBoxLayout();
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_pLive = new QMxWidget();
    m_pLive->setFixedSize(200, 495);
    box->addWidget(m_pLive);

    auto* grid = new QGridLayout();
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(5);
    m_nButtons = ScenesNow();
    const int height = m_nButtons < 25 ? 50 : 48;
    for (int j = 0; j < m_nButtons; ++j) {
        QPushButton* b = MakeButton(new MxCaptionButton(), QString(), kSceneWidth, height, true);
        grid->addWidget(b, j / kColumns, j % kColumns);
        m_pScenes->addButton(b, j);
    }
    box->addLayout(grid, 0);

    const int actionRow = m_nButtons / kColumns + 1;
    const Qt::Alignment align = Qt::AlignCenter | Qt::AlignBottom;
    QPushButton* load = MakeButton(new QPushButton(), kLoadText, kActionWidth, kActionHeight, false);
    QPushButton* save = MakeButton(new QPushButton(), "save >>", kActionWidth, kActionHeight, false);
    grid->addWidget(load, actionRow, 0, 1, 2, align);
    grid->addWidget(save, actionRow, 3, 1, 2, align);
    // Centred on the middle column, it clears both buttons by a few pixels.
    static_assert(3 * kSceneWidth + 3 * kGridSpacing - kNoticeWidth - kActionWidth > 0,
                  "the message would overlap the action buttons");
    m_pNotice = new MxNotice(this);
    m_pNotice->setObjectName("m_labNotice");
    m_pNotice->setFixedSize(kNoticeWidth, kActionHeight);
    grid->addWidget(m_pNotice, actionRow, 1, 1, 3, align);
    m_pActions->addButton(load, 0);
    m_pActions->addButton(save, 1);

    m_pScene = new QMxWidget();
    m_pScene->setFixedSize(200, 495);
    box->addWidget(m_pScene);
    setLayout(box);

    if (QAbstractButton* first = m_pScenes->button(0)) first->click();
    OnLoadCaption();
    if (g_mxComm) connect(g_mxComm, &QMxComm::OnLoadCaption, this, &QMxScene::OnLoadCaption);
    new MxShownRefresh(this, 200);
}

QMxScene::~QMxScene()
{
    // The groups have no parent object.
    delete m_pScenes;
    delete m_pActions;
}

QPushButton* QMxScene::SaveButton() const
{
    return qobject_cast<QPushButton*>(m_pActions->button(1));
}

void QMxScene::OnScenePressed(int)
{
    // The exclusive group records the selection; the scene view follows at the next refresh.
}

// Takes the scene number counted from 1, hence the button lookup at scene - 1. A scene 4 captioned
// "4" gives one line; captioned "Lobby" it gives a second line with that name.
QString QMxScene::SceneDone(int scene, const char* what) const
{
    // "Scene 4 saved", and below it the caption when it says more than the number.
    QString text = QString("Scene %1 %2").arg(scene).arg(what);
    if (QAbstractButton* b = m_pScenes->button(scene - 1)) {
        const QString caption = b->text();
        if (!caption.isEmpty() && caption != QString::number(scene)) text += "\n" + caption;
    }
    return text;
}

QString QMxScene::Notice() const
{
    return m_pNotice->text();
}

void QMxScene::OnSceneActionPressed(int id)
{
    // With nothing selected checkedId() is -1, so scene becomes 0 and the test below ends the
    // call.
    const int scene = m_pScenes->checkedId() + 1;
    if (!g_mxComm || scene < 1) return;
    if (id == 0) {
        // The recall holds this thread for a second: the button shows it is at work
        // before that, painted at once.
        auto* load = static_cast<QPushButton*>(m_pActions->button(0));
        load->setText("loading ...");
        load->setDown(true);
        m_pNotice->Show(QString("Loading scene %1 ...").arg(scene), MxNotice::Busy);
        load->repaint();
        g_mxComm->LoadScene(scene);
        load->setDown(false);
        load->setText(kLoadText);
        m_pNotice->Show(SceneDone(scene, "loaded"), MxNotice::Confirmation);
    } else if (id == 1) {
        g_mxComm->SaveScene(scene);
        m_pNotice->Show(SceneDone(scene, "saved"), MxNotice::Confirmation);
    }
}

void QMxScene::timerEvent(QTimerEvent*)
{
    // isHidden() looks at the page's own hide flag, so the maps are not copied while another page
    // has replaced this one.
    if (isHidden() || !g_mxConfig) return;
    m_pLive->setMap(g_mxConfig->anRouteMap);
    const int selected = m_pScenes->checkedId();
    // The selection can be -1 or lie beyond the stored maps; the right diagram then keeps what it
    // showed last.
    if (selected >= 0 && selected < MX_SCENE_MAPS) m_pScene->setMap(g_mxConfig->anSceneMap[selected]);
}

void QMxScene::OnLoadCaption()
{
    if (!g_mxConfig) return;
    // The scene count may have changed since the page was built. Built with 16 and now 32, only 16
    // captions are set, because button(16) would be null.
    const int n = qMin(m_nButtons, ScenesNow());
    for (int j = 0; j < n; ++j) m_pScenes->button(j)->setText(MxCaptionText(g_mxConfig->acCaptionScene[j]));
}
