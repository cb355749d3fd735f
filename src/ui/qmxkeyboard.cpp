#include "qmxkeyboard.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

constexpr int kCharKeys = 46;
constexpr int kKeySize = 78;
constexpr int kWideKey = 161;

// Character keys per set, row by row (rows 2 to 5 of the keyboard).
const char kLowerSet[kCharKeys + 1] = "1234567890.|qwertyuiop-=asdfghjkl;[] zxcvbnm()";
const char kUpperSet[kCharKeys + 1] = "1234567890.@QWERTYUIOP_+ASDFGHJKL:{} ZXCVBNM<>";

// First character key of each row and the key count of the row.
const int kRowStart[4] = {0, 12, 24, 36};
const int kRowCount[4] = {12, 12, 12, 10};

// Keys from 11 on are off in address mode: only the digits and "." stay.
constexpr int kFirstNonAddressKey = 11;

// What an address entry admits while typing: up to four groups of up to three
// digits. Whether a group is above 255 is for the owner to say, with a message.
const char kAddressShape[] = "[0-9]{0,3}(\\.[0-9]{0,3}){0,3}";

// The prompt sits inside the entry line, at its left end.
constexpr int kPromptWidth = 112;

} // namespace

QMxKeyboard::QMxKeyboard(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint)
{
    for (int i = 0; i < 100; ++i) m_anKeyChar[i] = 0;
    for (int i = 0; i < kCharKeys; ++i) {
        m_anKeyChar[i] = uchar(kLowerSet[i]);
        m_anKeyChar[kCharKeys + i] = uchar(kUpperSet[i]);
    }

    setGeometry(0, 0, 1024, 505);
    setAutoFillBackground(true);
    m_grpKeys = new QButtonGroup(this);
    m_grpKeys->setExclusive(false);

    auto key = [this](const QString& text, int id, int width) {
        auto* b = new QPushButton(text, this);
        b->setFixedSize(width, kKeySize);
        b->setFocusPolicy(Qt::NoFocus);
        m_grpKeys->addButton(b, id);
        return b;
    };
    auto row = [](QVBoxLayout* outer) {
        auto* h = new QHBoxLayout;
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(5);
        outer->addLayout(h);
        outer->setAlignment(h, Qt::AlignCenter);
        return h;
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    QHBoxLayout* top = row(outer);
    top->addWidget(key("Esc", Qt::Key_Escape, kKeySize));
    top->addWidget(key("<<", Qt::Key_Left, kKeySize));
    m_editInput = new QLineEdit(this);
    m_editInput->setFixedSize(410, kKeySize);
    m_editInput->setStyleSheet("lineedit-password-character: 42");
    m_labPrompt = new QLabel(m_editInput);
    m_labPrompt->setObjectName("m_labPrompt");
    m_labPrompt->setGeometry(0, 0, kPromptWidth, kKeySize);
    m_labPrompt->setAlignment(Qt::AlignCenter);
    m_labPrompt->setStyleSheet("color: #444444; background-color: #e4e4e4;");
    m_labPrompt->hide();
    m_pAddressShape = new QRegularExpressionValidator(QRegularExpression(kAddressShape), this);
    top->addWidget(m_editInput);
    top->addWidget(key(">>", Qt::Key_Right, kKeySize));
    top->addWidget(key("Backspace", Qt::Key_Backspace, kWideKey));
    top->addWidget(key("Enter", Qt::Key_Enter, kWideKey));

    for (int r = 0; r < 4; ++r) {
        QHBoxLayout* h = row(outer);
        for (int i = kRowStart[r]; i < kRowStart[r] + kRowCount[r]; ++i)
            h->addWidget(key(QString(QChar(m_anKeyChar[i] & 0xFF)), i, kKeySize));
        if (r == 3) {
            QPushButton* caps = key("Capslock", Qt::Key_CapsLock, kWideKey);
            caps->setCheckable(true);
            h->addWidget(caps);
        }
    }

    connect(m_grpKeys, &QButtonGroup::idReleased, this, &QMxKeyboard::onKeyClicked);
    hide();
}

QMxKeyboard::~QMxKeyboard() = default;

void QMxKeyboard::showModal(QPushButton* target, int maxLength, int mode, const QString& prompt)
{
    m_pTarget = target;
    m_nMode = mode;
    m_editInput->setMaxLength(maxLength);
    m_editInput->setValidator(nullptr);
    switch (mode) {
    case ModeAddress:
        // No input mask: its blank positions would show inside the address
        // ("192.168.0  .80"); the line shows what was typed.
        m_editInput->setInputMask(QString());
        m_editInput->setEchoMode(QLineEdit::Normal);
        EnableCharacterKeys(0, true);
        EnableCharacterKeys(kFirstNonAddressKey, false);
        m_editInput->setValidator(m_pAddressShape);
        break;
    case ModePassword:
        m_editInput->setInputMask(QString());
        // The line reads its password character from the style only on a style
        // change; under the application's style sheet its own sheet brings none.
        {
            QEvent styleChange(QEvent::StyleChange);
            QCoreApplication::sendEvent(m_editInput, &styleChange);
        }
        m_editInput->setEchoMode(QLineEdit::Password);
        // A password may use any key: after an address entry only the digits
        // would be left otherwise.
        EnableCharacterKeys(0, true);
        break;
    default:
        m_editInput->setInputMask(QString());
        m_editInput->setEchoMode(QLineEdit::Normal);
        EnableCharacterKeys(0, true);
        break;
    }
    SetPrompt(prompt);
    m_editInput->setText(target ? target->text() : QString());
    m_editInput->setFocus(Qt::OtherFocusReason);
    show();
    raise();
}

QString QMxKeyboard::Prompt() const
{
    return m_labPrompt->isHidden() ? QString() : m_labPrompt->text();
}

void QMxKeyboard::SetPrompt(const QString& prompt)
{
    m_labPrompt->setText(prompt);
    m_labPrompt->setVisible(!prompt.isEmpty());
    m_editInput->setTextMargins(prompt.isEmpty() ? 0 : kPromptWidth + 6, 0, 0, 0);
}

void QMxKeyboard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown again with its page (after another menu page): the entry line takes
    // the keys, so it has the focus and its cursor.
    m_editInput->setFocus(Qt::OtherFocusReason);
}

void QMxKeyboard::onKeyClicked(int id)
{
    switch (id) {
    case Qt::Key_Escape:
        emit onCancel();
        hide();
        ForgetPassword();
        return;
    case Qt::Key_Backspace:
        m_editInput->backspace();
        return;
    case Qt::Key_Enter: {
        const QString text = m_editInput->text();
        if (m_pTarget) m_pTarget->setText(text);
        emit onEnter(text);
        hide();
        ForgetPassword();
        return;
    }
    case Qt::Key_Left:
        m_editInput->cursorBackward(false, 1);
        return;
    case Qt::Key_Right:
        m_editInput->cursorForward(false, 1);
        return;
    case Qt::Key_CapsLock:
        Relabel(m_grpKeys->button(Qt::Key_CapsLock)->isChecked());
        return;
    default:
        break;
    }
    if (id >= 0 && id < kCharKeys) m_editInput->insert(m_grpKeys->button(id)->text());
}

void QMxKeyboard::ForgetPassword()
{
    // A typed password does not wait in the hidden line for the next entry.
    if (m_nMode == ModePassword) m_editInput->clear();
}

void QMxKeyboard::Relabel(bool upper)
{
    const int base = upper ? kCharKeys : 0;
    for (int i = 0; i < kCharKeys; ++i)
        m_grpKeys->button(i)->setText(QString(QChar(m_anKeyChar[base + i] & 0xFF)));
}

void QMxKeyboard::EnableCharacterKeys(int from, bool enabled)
{
    for (int i = from; i < kCharKeys; ++i) m_grpKeys->button(i)->setEnabled(enabled);
}
