#include "mxquitsignals.h"
#include "mxsignals.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <csignal>

namespace {

// quit() outside the event loop is lost (a signal taken while start-up code runs
// processEvents, as the splash screen does), so the request waits until a loop runs.
void QuitWhenLooping()
{
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::quit();
    else
        QTimer::singleShot(20, qApp, QuitWhenLooping);
}

} // namespace

void MxQuitOnSignals()
{
    MxOnSignal(SIGINT, qApp, QuitWhenLooping);
    MxOnSignal(SIGTERM, qApp, QuitWhenLooping);
}
