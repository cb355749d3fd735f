/*
 * Keeps stop signals pending until a thread takes one synchronously, without a handler.
 */
#include "mxstopsignals.h"

#include <pthread.h>

sigset_t MxBlockStopSignals()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stops;
}

void MxAwaitStop(const sigset_t& stops)
{
    int sig = 0;
    // Nonzero is an error number, not a signal.
    while (sigwait(&stops, &sig) != 0) {}
}
