/*
 * Turns requests from several sources into one signal to the unit, then polls for the picture file
 * and reports through Done. Request does nothing while a picture is pending, and m_polls tells
 * whether one is.
 */
#include "mxscreenshot.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_requestPipe[2] = {-1, -1};

// Runs in signal context, where little besides write() is allowed; the notifier on the other end
// makes the request from the event loop.
void OnRequestSignal(int)
{
    char c = 1;
    if (write(g_requestPipe[1], &c, 1) < 0) {}
}

constexpr int kPollMs = 100;
// The unit answers within a few frames once its window exists, which an emulated
// board brings up only seconds after the start.
constexpr int kPollLimit = 600;

} // namespace

MxScreenshot::MxScreenshot(const QString& boardRoot, const QString& target, QObject* parent)
    : QObject(parent), m_source(boardRoot + "/tmp/screen.png"), m_target(target)
{
}

void MxScreenshot::ListenForRequests()
{
    // The descriptor check keeps a second call from making another pair.
    if (g_requestPipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_requestPipe) == 0) {
        auto* n = new QSocketNotifier(g_requestPipe[0], QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this] {
            char c;
            if (read(g_requestPipe[0], &c, 1) < 0) {}
            Request();
        });
        struct sigaction sa = {};
        sa.sa_handler = OnRequestSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &sa, nullptr);
    }
    if (isatty(STDIN_FILENO)) {
        auto* n = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this, n] {
            char buf[256];
            ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
            if (got <= 0) {
                n->setEnabled(false);  // end of input: no more requests from there
                return;
            }
            // One read counts as one request, however many newlines it holds.
            if (memchr(buf, '\n', size_t(got))) Request();
        });
    }
}

void MxScreenshot::UnitReady()
{
    m_ready = true;
    if (m_waiting) {
        m_waiting = false;
        Request();
    }
}

void MxScreenshot::Request()
{
    // Early requests merge into a single one, which UnitReady sends.
    if (!m_ready) {
        m_waiting = true;
        return;
    }
    if (m_pid <= 0 || m_polls >= 0) return;
    // Poll takes the mere existence of this file as the answer, so the previous picture has to go
    // before the signal is sent.
    QFile::remove(m_source);
    if (::kill(pid_t(m_pid), SIGUSR1) != 0) {
        emit Done(QString());
        return;
    }
    m_polls = 0;
    QTimer::singleShot(kPollMs, this, &MxScreenshot::Poll);
}

void MxScreenshot::Poll()
{
    if (!QFileInfo::exists(m_source)) {
        // 600 polls 100 ms apart give the unit about 60 seconds.
        if (++m_polls < kPollLimit) {
            QTimer::singleShot(kPollMs, this, &MxScreenshot::Poll);
            return;
        }
        m_polls = -1;
        emit Done(QString());
        return;
    }
    // Cleared before Done is emitted, so a receiver may ask for the next picture at once.
    m_polls = -1;
    if (m_target.isEmpty()) {
        emit Done(m_source);
        return;
    }
    // QFile::copy refuses to overwrite, so an older picture is removed first.
    QFile::remove(m_target);
    emit Done(QFile::copy(m_source, m_target) ? m_target : QString());
}
