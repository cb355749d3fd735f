#include "mxpanelmode.h"
#include "LCD_GUI.h"
#include "core/mxfolder.h"
#include "core/qmxcomm.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <cstdio>

int MxRunPanelMode(QGuiApplication& app)
{
    MxShare(g_mxConfig->nSleep, int32_t(4));  // the panel never sleeps

    const QString images = MxFolderName(g_mxConfig->acImages, sizeof g_mxConfig->acImages, "default");
    QPixmap* picture = nullptr;
    QSplashScreen* splash = nullptr;
    if (!QGuiApplication::screens().isEmpty()) {
        picture = new QPixmap(QString("./images/%1/startup_lcd.png").arg(images));
        splash = new QSplashScreen(*picture);
        splash->move(0, 0);
        splash->show();
    } else {
        // The panel's LCD is on SPI and needs no screen; only the start picture is left out.
        std::printf("no screen to show on: the start picture is left out\n");
        std::fflush(stdout);
    }

    LCD_GUI_Init();
    int result = app.exec();

    // The panel threads use the communication object; stop them before it goes.
    LCD_GUI_DeInit();
    delete splash;
    delete picture;
    return result;
}
