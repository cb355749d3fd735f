#include "mxtouchmode.h"
#include "mainwindow.h"
#include "mxapplication.h"
#include "mxscreengrab.h"
#include "mxuistyle.h"

#include <QDateTime>
#include <QImage>
#include <QPixmap>
#include <QSplashScreen>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// The splash screen's message flags 0xC4: horizontally centred, at the bottom.
const int kMessageAlignment = Qt::AlignHCenter | Qt::AlignVCenter | Qt::AlignBottom;

void PrintStamp(const char* tag)
{
    QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toLatin1();
    std::printf("%s %s\n", tag, now.constData());
    std::fflush(stdout);
}

// Shows "system init ... (p%)" for p = 0, 5, ..., 95, one step every 50 ms, with the
// events handled in between. Runs in its own event loop, so a quit asked for
// meanwhile (SIGTERM) ends it; returns false then.
bool ShowProgress(QSplashScreen& splash)
{
    QEventLoop loop;
    QTimer step;
    int percent = 0;
    bool done = false;
    auto next = [&] {
        if (percent >= 100) {
            done = true;
            loop.quit();
            return;
        }
        splash.showMessage(QString("system init ... (%1%)").arg(percent), kMessageAlignment, Qt::white);
        percent += 5;
    };
    QObject::connect(&step, &QTimer::timeout, next);
    next();
    step.start(50);
    loop.exec();
    return done;
}

} // namespace

int MxRunTouchMode(MxApplication& app)
{
    if (!MxApplication::HasScreen()) {
        // A broken or unplugged panel must not take the switcher down: the control
        // ports and the network endpoints run on without the touch interface.
        std::printf("no screen to show on: the touch interface is off; control ports and network run\n");
        std::fflush(stdout);
        MxGrabNoWindow("the unit runs without a screen");
        return app.exec();
    }
    app.setStyleSheet(MxStyleSheet());
    MxLoadApplicationFonts();
    app.setFont(MxApplicationFont());

    // The start picture fills the screen (2.4 MB at 1024 x 600) and the splash has a
    // backing store of that size: both go as soon as the window replaced them. Made
    // from an image, the picture is not kept in the pixmap cache as a loaded file is.
    auto picture = std::make_unique<QPixmap>(QPixmap::fromImage(QImage(MxImagePath("startup.png"))));
    auto splash = std::make_unique<QSplashScreen>(*picture);
    splash->show();

    auto* window = new MainWindow();
    int result = 0;
    if (ShowProgress(*splash)) {
        window->show();
        splash->finish(window);
        splash.reset();
        picture.reset();
        PrintStamp("t1");
        MxGrabWindow(window);
        result = app.exec();
    }
    delete window;
    return result;
}
