#include "mxtouchmode.h"
#include "mainwindow.h"
#include "mxapplication.h"
#include "mxscreengrab.h"
#include "mxuistyle.h"

#include <QDateTime>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>
#include <cstdio>

namespace {

// The splash screen's message flags 0xC4: horizontally centred, at the bottom.
const int kMessageAlignment = Qt::AlignHCenter | Qt::AlignVCenter | Qt::AlignBottom;

void PrintStamp(const char* tag)
{
    QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toLatin1();
    std::printf("%s %s\n", tag, now.constData());
    std::fflush(stdout);
}

} // namespace

int MxRunTouchMode(MxApplication& app)
{
    app.setStyleSheet(MxStyleSheet());
    app.setFont(MxApplicationFont());

    auto* picture = new QPixmap(MxImagePath("startup.png"));
    auto* splash = new QSplashScreen(*picture);
    splash->show();

    auto* window = new MainWindow();
    for (int p = 0; p < 100; p += 5) {
        splash->showMessage(QString("system init ... (%1%)").arg(p), kMessageAlignment, Qt::white);
        app.processEvents();
        QThread::msleep(50);
    }
    window->show();
    splash->finish(window);
    PrintStamp("t1");
    MxGrabOnSignal(window);

    int result = app.exec();
    delete window;
    delete splash;
    delete picture;
    return result;
}
