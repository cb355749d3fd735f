/*
 * Turns signals into event-loop callbacks through one socket pair per signal number: the signal
 * handler writes end 1 and a QSocketNotifier reads end 0. MxOnSignal calls MxCatchSignal itself,
 * which does nothing when the signal is already caught.
 */
#include "mxsignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals = 65;
int g_pipe[kSignals][2];
bool g_made[kSignals];     // pipe made and signal caught
bool g_handled[kSignals];  // a handler reads the pipe

void OnSignal(int signal)
{
    const char c = 1;
    if (write(g_pipe[signal][1], &c, 1) < 0) {}
}

} // namespace

bool MxCatchSignal(int signal)
{
    if (signal <= 0 || signal >= kSignals) return false;
    if (g_made[signal]) return true;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe[signal]) != 0) return false;
    // The pair exists before sigaction installs the handler, which may write to it at once.
    g_made[signal] = true;
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signal, &sa, nullptr);
    return true;
}

bool MxOnSignal(int signal, QObject* context, std::function<void()> handler)
{
    if (signal <= 0 || signal >= kSignals || g_handled[signal]) return false;
    if (!MxCatchSignal(signal)) return false;
    g_handled[signal] = true;
    auto* notifier = new QSocketNotifier(g_pipe[signal][0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [signal, handler] {
        char c;
        // One byte per activation: three queued bytes give three handler calls, as the notifier
        // fires while data remains.
        if (read(g_pipe[signal][0], &c, 1) < 0) {}
        handler();
    });
    return true;
}
