#include "qmxsetup.h"
#include "mxcaptionbutton.h"
#include "mxnotice.h"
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

// Each slot takes two grid columns, label and caption. A row is 8 x (20 + 92) for the buttons, 15
// x 3 for the gaps and 2 x 3 for the margins, 947 pixels in all.
constexpr int kSlotsPerRow = 8;
constexpr int kCaptionBytes = 32;
constexpr int kMaxCaptionEntry = 16;  // characters the keyboard takes for a caption

// Number labels: 20 x 40 with 12-pixel text at every port count. "01 :" in the
// bold application font is wider than 20 pixels, "160 :" much wider: each label
// narrows its font just enough to fit, the height of the digits stays.
constexpr int kLabelWidth = 20;
constexpr int kLabelHeight = 40;
constexpr int kLabelFontPixels = 12;
constexpr int kNarrowest = 50;  // per cent of the normal width

// Tries each stretch from 100 down to 51 per cent and returns the first at which the text is no
// wider than the label. If none fits, 50 is used without measuring.
QFont NumberLabelFont(const QString& text)
{
    QFont font = QApplication::font();
    font.setPixelSize(kLabelFontPixels);
    for (int stretch = 100; stretch > kNarrowest; --stretch) {
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(text) <= kLabelWidth) return font;
    }
    font.setStretch(kNarrowest);
    return font;
}

const char* const kTabNames[3] = {"Scene", "Input", "Output"};

// The button gets no parent here; the page's layout adopts it. The id is the tab or action number
// that the group's signal later delivers.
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
    // Eight slots a row fit the width: a horizontal bar, which the first showing of
    // the page could leave behind, has nothing to scroll.
    m_pScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* container = new QWidget;
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(3);
    // One sheet for every slot: a sheet set on each button is parsed and kept once
    // per button (about 1 MB at 160 ports).
    container->setStyleSheet(QString("QPushButton#mxSlotNumber {font-size: %1px; border: solid 0; color:#000000; "
                                     "background-color:#eeeeee; }"
                                     "MxCaptionButton {font-size: 12px;}")
                                 .arg(kLabelFontPixels));
    for (int k = 0; k < slotCount; ++k) {
        auto* label = new QPushButton(QString::asprintf("%02d :", k + 1));
        label->setFocusPolicy(Qt::NoFocus);
        label->setFixedSize(kLabelWidth, kLabelHeight);
        // The font first: the sheet's size is laid over it and its narrowing stays.
        label->setFont(NumberLabelFont(label->text()));
        label->setObjectName("mxSlotNumber");
        m_grpLabel->addButton(label, k);

        auto* caption = new MxCaptionButton;
        caption->setCheckable(true);
        caption->setFocusPolicy(Qt::NoFocus);
        caption->setFixedSize(92, 40);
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

    // Over the foot of the caption grid, above the button row.
    m_pNotice = new MxNotice(this);
    m_pNotice->setObjectName("m_labNotice");
    m_pNotice->setGeometry(262, 372, 500, 50);

    m_grpTab->button(TabScene)->click();
    if (g_mxComm) connect(g_mxComm, &QMxComm::OnLoadCaption, this, &QMxSetup::OnLoadCaption);
    m_pKeyboard = new QMxKeyboard(this);
}

QString QMxSetup::Notice() const
{
    return m_pNotice->text();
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

// Returns a pointer to the tab's first 32-byte slot, so writing through captions changes the
// shared block itself. With no tab selected, tab is -1: the result is false and both outputs stay
// untouched.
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
    // Limits the count to existing buttons: built with 64 slots and now 128 ports, callers get 64
    // and never look up a null button.
    if (*count > built) *count = built;
    return true;
}

void QMxSetup::OnLoadCaption()
{
    OnCapSelectPressed(m_grpTab->checkedId());
}

// The keyboard writes the entered text onto the caption button itself, so the page does not listen
// for onEnter. Slot 1 on the input tab is prompted as "Input 2".
void QMxSetup::OnCapPressed(int k)
{
    const int tab = m_grpTab->checkedId();
    const QString prompt = tab >= 0 && tab < 3 ? QString("%1 %2").arg(kTabNames[tab]).arg(k + 1) : QString();
    m_pKeyboard->showModal(static_cast<QPushButton*>(m_grpCaption->button(k)), kMaxCaptionEntry,
                           QMxKeyboard::ModeText, prompt);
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
            // isHidden() reads the button's own flag. isVisible() would be false for every button
            // while the page is hidden, and slots could not be told apart.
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
        // Gives each slot the number on its label; the block keeps the old captions for now.
        for (int k = 0; k < count; ++k) m_grpCaption->button(k)->setText(QString::number(k + 1));
        m_pNotice->Show("Numbers shown: Save stores them", MxNotice::Confirmation);
        break;
    case ActLoad:
        // The buttons are not rewritten here; OnLoadCaption does that when g_mxComm emits the
        // signal of that name.
        g_mxComm->LoadCaption();
        m_pNotice->Show("Stored captions loaded", MxNotice::Confirmation);
        break;
    case ActSave:
        for (int k = 0; k < count; ++k) {
            // Latin-1 takes one byte per character, so an entry of 16 characters fits the 32-byte
            // slot with room for a NUL. OnCapSelectPressed decodes with the same encoding.
            const QByteArray text = m_grpCaption->button(k)->text().toLatin1();
            MxFieldSet(captions[k], kCaptionBytes, text.constData(), size_t(text.size()));
        }
        // Called after the loop, when the block holds all the new captions of this tab; the arrays
        // of the other two tabs were not touched.
        g_mxComm->SaveCaption();
        m_pNotice->Show("Captions saved", MxNotice::Confirmation);
        break;
    default:
        break;
    }
}
