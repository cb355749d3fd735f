/*
 * Draws the button through the style with only the text exchanged: paintEvent copies the button's
 * state into a style option, puts the shortened caption there and leaves text() alone.
 */
#include "mxcaptionbutton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

// Keeps the first and last letters off the rounded edges.
constexpr int kInset = 4;

} // namespace

MxCaptionButton::MxCaptionButton(QWidget* parent) : QPushButton(parent) {}

int MxCaptionButton::TextWidth() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // The inset comes off both sides: contents 100 pixels wide leave 92 for the text.
    return contents.width() - 2 * kInset;
}

QString MxCaptionButton::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, TextWidth());
}

void MxCaptionButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = ShownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}
