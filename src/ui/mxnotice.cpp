/*
 * Switches a label between hidden and a coloured message. Show() sets sheet and text and starts a
 * single-shot timer, whose timeout calls Clear().
 */
#include "mxnotice.h"

#include <QTimer>

namespace {

const char* SheetFor(MxNotice::Kind kind)
{
    switch (kind) {
    case MxNotice::Warning: return "QLabel {color: #ffffff; background-color: #c0392b; border-radius: 5px; padding: 4px;}";
    case MxNotice::Busy: return "QLabel {color: #000000; background-color: #ffd54f; border-radius: 5px; padding: 4px;}";
    default: return "QLabel {color: #ffffff; background-color: #1e7a34; border-radius: 5px; padding: 4px;}";
    }
}

} // namespace

MxNotice::MxNotice(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    m_pTimer = new QTimer(this);
    m_pTimer->setSingleShot(true);
    connect(m_pTimer, &QTimer::timeout, this, &MxNotice::Clear);
    hide();
}

void MxNotice::Show(const QString& text, Kind kind, int ms)
{
    setStyleSheet(SheetFor(kind));
    setText(text);
    show();
    raise();
    // Stopping matters: the timer of an earlier message would otherwise clear the Busy one. For
    // other kinds start() begins the time anew.
    if (kind == Busy) m_pTimer->stop();
    else m_pTimer->start(ms);
    repaint();
}

void MxNotice::Clear()
{
    m_pTimer->stop();
    clear();
    hide();
}
