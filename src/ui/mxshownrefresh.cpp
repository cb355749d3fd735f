#include "mxshownrefresh.h"
#include "platform/mxos.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QWidget>

MxShownRefresh::MxShownRefresh(QWidget* page, int intervalMs, int wakeFd)
    : QObject(page), m_page(page), m_interval(intervalMs), m_wakeFd(wakeFd)
{
    if (m_wakeFd >= 0) {
        m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
        m_notifier->setEnabled(false);
        connect(m_notifier, &QSocketNotifier::activated, this, &MxShownRefresh::Changed);
    }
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
    if (m_notifier) {
        if (m_notifier->isEnabled()) return;
        // Changes told while hidden are covered by the refresh below.
        MxOsWakeDrain(m_wakeFd);
        m_notifier->setEnabled(true);
        Refresh();
        return;
    }
    if (m_timer) return;
    // A whole-second refresh fires on the second, the wake-up of the application's tick.
    m_timer = m_page->startTimer(m_interval, m_interval % 1000 == 0 ? Qt::VeryCoarseTimer : Qt::CoarseTimer);
    if (!refreshNow || !m_timer) return;
    QTimerEvent tick(m_timer);
    QCoreApplication::sendEvent(m_page, &tick);
}

void MxShownRefresh::Stop()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_delay.stop();
        return;
    }
    if (!m_timer) return;
    m_page->killTimer(m_timer);
    m_timer = 0;
}

void MxShownRefresh::Changed()
{
    MxOsWakeDrain(m_wakeFd);
    if (m_delay.isActive()) return;
    const qint64 since = m_last.isValid() ? m_last.elapsed() : m_interval;
    if (since >= m_interval) {
        Refresh();
        return;
    }
    // Not listened to until the delayed refresh: a flood of changes then wakes this
    // thread once an interval, not once a change.
    m_notifier->setEnabled(false);
    m_delay.start(int(m_interval - since), this);
}

void MxShownRefresh::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_delay.timerId()) return QObject::timerEvent(event);
    m_delay.stop();
    if (!m_page->isVisible()) return;
    // Drained before the refresh: a change after it makes the descriptor readable again.
    MxOsWakeDrain(m_wakeFd);
    m_notifier->setEnabled(true);
    Refresh();
}

void MxShownRefresh::Refresh()
{
    m_last.start();
    QTimerEvent tick(0);
    QCoreApplication::sendEvent(m_page, &tick);
}
