#include "mxapplication.h"
#include "core/qmxcomm.h"
#include "platform/mxclock.h"

#include <QGuiApplication>
#include <QTimerEvent>

namespace {

// Idle seconds after which each nSleep code puts the display to sleep; 0 = never.
int SleepThreshold(int code)
{
    static const int kSeconds[] = {60, 300, 900, 1800};
    return code >= 0 && code < 4 ? kSeconds[code] : 0;
}

bool IsPointerEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove;
}

} // namespace

MxApplication::MxApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // On the whole second, where the pages' coarse timers fall too: one wake-up for all.
    m_nTickTimer = startTimer(1000, Qt::VeryCoarseTimer);
}

bool MxApplication::HasScreen()
{
    return !QGuiApplication::screens().isEmpty();
}

bool MxApplication::notify(QObject* receiver, QEvent* event)
{
    if (IsPointerEvent(event->type())) {
        m_nIdle = 0;
        if (m_bAsleep) {
            if (g_mxComm && g_mxConfig) g_mxComm->MxSetBacklight(MxBacklightLevel(MxShared(g_mxConfig->nBacklight)));
            // The panel needs a moment before it shows anything; the waking tap is dropped.
            MxSleepMs(200);
            m_bAsleep = false;
            emit SleepChanged(false);
            // Returning true without calling the base class marks the event as handled, so no
            // widget gets it.
            return true;
        }
    }
    return QApplication::notify(receiver, event);
}

void MxApplication::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_nTickTimer) {
        IdleTick();
        return;
    }
    QApplication::timerEvent(event);
}

void MxApplication::IdleTick()
{
    if (m_bAsleep || !g_mxConfig) return;
    ++m_nIdle;
    const int code = MxShared(g_mxConfig->nSleep);
    if (code == 4) {
        // Code 4 holds the count at zero, so a later change to another code starts a full idle
        // period.
        m_nIdle = 0;
        m_bAsleep = false;
        return;
    }
    const int threshold = SleepThreshold(code);
    // nSleep is read anew on each tick, and a shorter setting may find the count already past its
    // limit, hence >=. With code 0 the 60th idle tick turns the display off.
    if (threshold > 0 && m_nIdle >= threshold) {
        m_bAsleep = true;
        if (g_mxComm) g_mxComm->MxSetBacklight(0);
        emit SleepChanged(true);
    }
}
