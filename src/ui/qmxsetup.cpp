#include "qmxsetup.h"
#include "qmxkeyboard.h"
#include "core/qmxcomm.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QButtonGroup>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

constexpr int kSlotsPerRow = 8;
constexpr int kCaptionBytes = 32;
constexpr int kMaxCaptionEntry = 16;  // characters the keyboard takes for a caption

// Number labels: 20 pixels wide in the design, plus 3 of the page's spare width
// (eight slots and the scroll bar still fit 1024). Their text is 12 pixels high
// where "00 :" fits; a wider font, or three-digit numbers, get the largest size
// that fits rather than clipped digits.
constexpr int kLabelWidth = 23;

int NumberLabelFontPixels(int slotCount)
{
    QFont font = QApplication::font();
    const QString widest = QString::asprintf("%02d :", slotCount);
    int px = 12;
    for (; px > 7; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(widest) <= kLabelWidth - 1) break;
    }
    return px;
}

QPushButton* RowButton(const char* text, QButtonGroup* group, int id, bool checkable)
{
    auto* b = new QPushButton(text);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(160, 65);
    group->addButton(b, id);
    return b;
}

} // namespace

QMxSetup::QMxSetup(QWidget* parent) : QWidget(parent)
{
    hide();
    m_grpCaption = new QButtonGroup;
    m_grpCaption->setExclusive(true);
    connect(m_grpCaption, &QButtonGroup::idClicked, this, &QMxSetup::OnCapPressed);
    m_grpLabel = new QButtonGroup;
    m_grpTab = new QButtonGroup;
    m_grpTab->setExclusive(true);
    connect(m_grpTab, &QButtonGroup::idClicked, this, &QMxSetup::OnCapSelectPressed);
    m_grpAction = new QButtonGroup;
    m_grpAction->setExclusive(true);
    connect(m_grpAction, &QButtonGroup::idClicked, this, &QMxSetup::OnCapActionPressed);

    const int ports = MxPortCount();
    const int scenes = MxSceneCount();
    const int slotCount = ports > scenes ? ports : scenes;

    m_pScroll = new QScrollArea;
    m_pScroll->verticalScrollBar()->setSingleStep(215);
    auto* container = new QWidget;
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(3);
    const QString labelSheet =
        QString("QPushButton {font-size: %1px; border: solid 0; color:#000000; background-color:#eeeeee; }")
            .arg(NumberLabelFontPixels(slotCount));
    for (int k = 0; k < slotCount; ++k) {
        auto* label = new QPushButton(QString::asprintf("%02d :", k + 1));
        label->setFocusPolicy(Qt::NoFocus);
        label->setFixedSize(kLabelWidth, 40);
        label->setStyleSheet(labelSheet);
        m_grpLabel->addButton(label, k);

        auto* caption = new QPushButton;
        caption->setCheckable(true);
        caption->setFocusPolicy(Qt::NoFocus);
        caption->setFixedSize(92, 40);
        caption->setStyleSheet("QPushButton {font-size: 12px;}");
        m_grpCaption->addButton(caption, k);

        const int row = k / kSlotsPerRow, column = 2 * (k % kSlotsPerRow);
        grid->addWidget(label, row, column, Qt::AlignTop);
        grid->addWidget(caption, row, column + 1, Qt::AlignTop);
    }
    m_pScroll->setWidget(container);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(3, 3, 3, 3);
    buttons->setSpacing(3);
    buttons->addWidget(RowButton("Scene", m_grpTab, TabScene, true));
    buttons->addWidget(RowButton("Input", m_grpTab, TabInput, true));
    buttons->addWidget(RowButton("Output", m_grpTab, TabOutput, true));
    buttons->addSpacing(20);
    buttons->addWidget(RowButton("Default", m_grpAction, ActDefault, false));
    buttons->addWidget(RowButton("Load", m_grpAction, ActLoad, false));
    buttons->addWidget(RowButton("Save", m_grpAction, ActSave, false));

    auto* page = new QVBoxLayout;
    page->setContentsMargins(3, 3, 3, 3);
    page->setSpacing(2);
    page->addWidget(m_pScroll);
    page->addLayout(buttons);
    setLayout(page);

    m_grpTab->button(TabScene)->click();
    connect(g_mxComm, &QMxComm::OnLoadCaption, this, &QMxSetup::OnLoadCaption);
    m_pKeyboard = new QMxKeyboard(this);
}

QMxSetup::~QMxSetup()
{
    // The groups have no parent object; they go with the page.
    delete m_grpCaption;
    delete m_grpLabel;
    delete m_grpTab;
    delete m_grpAction;
}

QPushButton* QMxSetup::SaveButton() const
{
    return static_cast<QPushButton*>(m_grpAction->button(ActSave));
}

bool QMxSetup::TabSlots(int tab, int* count, char (**captions)[32]) const
{
    switch (tab) {
    case TabScene:
        *count = MxSceneCount();
        *captions = g_mxConfig->acCaptionScene;
        break;
    case TabInput:
        *count = MxPortCount();
        *captions = g_mxConfig->acCaptionInput;
        break;
    case TabOutput:
        *count = MxPortCount();
        *captions = g_mxConfig->acCaptionOutput;
        break;
    default:
        return false;
    }
    // The page keeps the buttons it was built with.
    const int built = m_grpCaption->buttons().size();
    if (*count > built) *count = built;
    return true;
}

void QMxSetup::OnLoadCaption()
{
    OnCapSelectPressed(m_grpTab->checkedId());
}

void QMxSetup::OnCapPressed(int k)
{
    m_pKeyboard->showModal(static_cast<QPushButton*>(m_grpCaption->button(k)), kMaxCaptionEntry,
                           QMxKeyboard::ModeText);
}

void QMxSetup::OnCapSelectPressed(int tab)
{
    int count = 0;
    char(*captions)[kCaptionBytes] = nullptr;
    if (!TabSlots(tab, &count, &captions)) return;
    const int built = m_grpCaption->buttons().size();
    for (int k = 0; k < built; ++k) {
        QAbstractButton* b = m_grpCaption->button(k);
        if (k < count) {
            char text[kCaptionBytes];
            MxFieldCopy(text, captions[k]);
            if (b->isHidden()) b->show();
            b->setText(QString::fromLatin1(text));
        } else if (!b->isHidden()) {
            b->hide();
        }
    }
}

void QMxSetup::OnCapActionPressed(int id)
{
    int count = 0;
    char(*captions)[kCaptionBytes] = nullptr;
    if (!TabSlots(m_grpTab->checkedId(), &count, &captions)) return;
    switch (id) {
    case ActDefault:
        for (int k = 0; k < count; ++k) m_grpCaption->button(k)->setText(QString::number(k + 1));
        break;
    case ActLoad:
        g_mxComm->LoadCaption();
        break;
    case ActSave:
        for (int k = 0; k < count; ++k) {
            const QByteArray text = m_grpCaption->button(k)->text().toLatin1();
            MxFieldSet(captions[k], kCaptionBytes, text.constData(), size_t(text.size()));
        }
        g_mxComm->SaveCaption();
        break;
    default:
        break;
    }
}
