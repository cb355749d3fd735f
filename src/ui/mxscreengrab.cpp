/*
 * Renders a window to a PNG file and answers SIGUSR1 with it. A request is saved, refused or
 * remembered depending on g_target and g_refusal, in that order; MxGrabWindow and MxGrabNoWindow
 * set these and then settle a remembered request.
 */
#include "mxscreengrab.h"
#include "platform/mxboardroot.h"
#include "platform/mxos.h"
#include "platform/mxsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <csignal>
#include <cstdio>

namespace {

// What a request is answered with: the window once it exists; until then a request
// waits (pending), unless no window will come (refusal).
QPointer<QWidget> g_target;
// A flag and not a count: several early requests are answered by one picture.
bool g_pending = false;
const char* g_refusal = nullptr;

void SaveTargetPicture()
{
    const std::string path = MxBoardPath("/tmp/screen.png");
    if (!MxSaveWindowPicture(g_target, path.c_str())) std::printf("can't save %s\n", path.c_str());
    std::fflush(stdout);
}

void OnGrabRequest()
{
    if (g_target) {
        SaveTargetPicture();
    } else if (g_refusal) {
        std::printf("no picture of the screen: %s\n", g_refusal);
        std::fflush(stdout);
    } else {
        g_pending = true;
    }
}

} // namespace

bool MxSaveWindowPicture(QWidget* window, const char* path)
{
    const QSize size = window->size().expandedTo(QSize(1024, 600));
    QPixmap picture(size);
    // render() paints only the window's own area; the fill gives the rest of the larger picture a
    // defined background.
    picture.fill(window->palette().color(window->backgroundRole()));
    window->render(&picture);
    // A child cut off by a small window (the 800 x 600 offscreen screen) is drawn again whole.
    for (QObject* o : window->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        // Hidden children, such as pages not selected, stay out, and so do dialogs, which are
        // windows of their own.
        if (!child || child->isHidden() || child->isWindow()) continue;
        if (window->rect().contains(child->geometry())) continue;
        child->render(&picture, child->pos());
    }
    const QString target = QString::fromLocal8Bit(path);
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString temporary = target + ".part";
    // The format is named because the ending ".part" does not tell Qt which one to write.
    if (!picture.save(temporary, "PNG")) return false;
    return MxOsRename(temporary.toLocal8Bit().constData(), path) == 0;
}

void MxCatchGrabSignal()
{
    MxCatchSignal(SIGUSR1);
}

void MxGrabOnSignal()
{
    MxOnSignal(SIGUSR1, qApp, OnGrabRequest);
}

void MxGrabWindow(QWidget* window)
{
    // The QPointer turns null when the window is deleted, so later requests do not reach a dead
    // widget.
    g_target = window;
    if (g_pending && g_target) {
        g_pending = false;
        SaveTargetPicture();
    }
}

void MxGrabNoWindow(const char* why)
{
    // Only the pointer is kept, so the text must outlive all later requests. It is set before
    // OnGrabRequest(), which would otherwise just mark the request pending again.
    g_refusal = why;
    if (g_pending) {
        g_pending = false;
        OnGrabRequest();
    }
}
