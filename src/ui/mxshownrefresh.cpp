#include "mxshownrefresh.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <QWidget>

MxShownRefresh::MxShownRefresh(QWidget* page, int intervalMs) : QObject(page), m_page(page), m_interval(intervalMs)
{
    page->installEventFilter(this);
    if (page->isVisible()) Start(false);
}

bool MxShownRefresh::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_page) {
        if (event->type() == QEvent::Show) Start(true);
        else if (event->type() == QEvent::Hide) Stop();
    }
    return QObject::eventFilter(watched, event);
}

void MxShownRefresh::Start(bool refreshNow)
{
    if (m_timer) return;
    m_timer = m_page->startTimer(m_interval, Qt::CoarseTimer);
    if (!refreshNow || !m_timer) return;
    QTimerEvent tick(m_timer);
    QCoreApplication::sendEvent(m_page, &tick);
}

void MxShownRefresh::Stop()
{
    if (!m_timer) return;
    m_page->killTimer(m_timer);
    m_timer = 0;
}
