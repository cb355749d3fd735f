#include "qmxscene.h"
#include "mxuistyle.h"
#include "qmxwidget.h"
#include "core/qmxcomm.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace {

constexpr int kColumns = 5;

int ScenesNow()
{
    return g_mxConfig ? MxSceneCount() : 0;
}

QPushButton* MakeButton(const QString& text, int w, int h, bool checkable)
{
    auto* b = new QPushButton(text);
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
        QPushButton* b = MakeButton(QString(), 115, height, true);
        grid->addWidget(b, j / kColumns, j % kColumns);
        m_pScenes->addButton(b, j);
    }
    box->addLayout(grid, 0);

    const int actionRow = m_nButtons / kColumns + 1;
    const Qt::Alignment align = Qt::AlignCenter | Qt::AlignBottom;
    QPushButton* load = MakeButton("<< load", 180, 65, false);
    QPushButton* save = MakeButton("save >>", 180, 65, false);
    grid->addWidget(load, actionRow, 0, 1, 2, align);
    grid->addWidget(save, actionRow, 3, 1, 2, align);
    m_pActions->addButton(load, 0);
    m_pActions->addButton(save, 1);

    m_pScene = new QMxWidget();
    m_pScene->setFixedSize(200, 495);
    box->addWidget(m_pScene);
    setLayout(box);

    if (QAbstractButton* first = m_pScenes->button(0)) first->click();
    OnLoadCaption();
    if (g_mxComm) connect(g_mxComm, &QMxComm::OnLoadCaption, this, &QMxScene::OnLoadCaption);
    startTimer(200, Qt::CoarseTimer);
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

void QMxScene::OnSceneActionPressed(int id)
{
    const int scene = m_pScenes->checkedId() + 1;
    if (!g_mxComm || scene < 1) return;
    if (id == 0)
        g_mxComm->LoadScene(scene);
    else if (id == 1)
        g_mxComm->SaveScene(scene);
}

void QMxScene::timerEvent(QTimerEvent*)
{
    if (isHidden() || !g_mxConfig) return;
    m_pLive->setMap(g_mxConfig->anRouteMap);
    const int selected = m_pScenes->checkedId();
    if (selected >= 0 && selected < MX_SCENE_MAPS) m_pScene->setMap(g_mxConfig->anSceneMap[selected]);
}

void QMxScene::OnLoadCaption()
{
    if (!g_mxConfig) return;
    const int n = qMin(m_nButtons, ScenesNow());
    for (int j = 0; j < n; ++j) m_pScenes->button(j)->setText(MxCaptionText(g_mxConfig->acCaptionScene[j]));
}
