#include "mxscreengrab.h"
#include "platform/mxboardroot.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_grabPipe[2] = {-1, -1};

void OnGrabSignal(int)
{
    char c = 1;
    if (write(g_grabPipe[1], &c, 1) < 0) {}
}

} // namespace

bool MxSaveWindowPicture(QWidget* window, const char* path)
{
    const QSize size = window->size().expandedTo(QSize(1024, 600));
    QPixmap picture(size);
    picture.fill(window->palette().color(window->backgroundRole()));
    window->render(&picture);
    // A child cut off by a small window (the 800 x 600 offscreen screen) is drawn again whole.
    for (QObject* o : window->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isHidden() || child->isWindow()) continue;
        if (window->rect().contains(child->geometry())) continue;
        child->render(&picture, child->pos());
    }
    const QString target = QString::fromLocal8Bit(path);
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString temporary = target + ".part";
    if (!picture.save(temporary, "PNG")) return false;
    return std::rename(temporary.toLocal8Bit().constData(), path) == 0;
}

void MxGrabOnSignal(QWidget* window)
{
    if (g_grabPipe[0] >= 0) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_grabPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_grabPipe[0], QSocketNotifier::Read, window);
    QPointer<QWidget> target(window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [target] {
        char c;
        if (read(g_grabPipe[0], &c, 1) < 0) {}
        if (!target) return;
        const std::string path = MxBoardPath("/tmp/screen.png");
        if (!MxSaveWindowPicture(target, path.c_str())) std::printf("can't save %s\n", path.c_str());
        std::fflush(stdout);
    });
    struct sigaction sa = {};
    sa.sa_handler = OnGrabSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
}
