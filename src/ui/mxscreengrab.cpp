#include "mxscreengrab.h"
#include "platform/mxboardroot.h"
#include "platform/mxos.h"
#include "platform/mxsignals.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <csignal>
#include <cstdio>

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
    return MxOsRename(temporary.toLocal8Bit().constData(), path) == 0;
}

void MxGrabOnSignal(QWidget* window)
{
    QPointer<QWidget> target(window);
    MxOnSignal(SIGUSR1, window, [target] {
        if (!target) return;
        const std::string path = MxBoardPath("/tmp/screen.png");
        if (!MxSaveWindowPicture(target, path.c_str())) std::printf("can't save %s\n", path.c_str());
        std::fflush(stdout);
    });
}
