#include "mxpanelmode.h"
#include "LCD_GUI.h"
#include "core/qmxcomm.h"
#include "ui/mxapplication.h"

#include <QPixmap>
#include <QSplashScreen>

int MxRunPanelMode(MxApplication& app)
{
    g_mxConfig->nSleep = 4;  // the panel never sleeps

    char images[sizeof g_mxConfig->acImages];
    MxFieldCopy(images, g_mxConfig->acImages);
    auto* picture = new QPixmap(QString("./images/%1/startup_lcd.png").arg(QString::fromLocal8Bit(images)));
    auto* splash = new QSplashScreen(*picture);
    splash->move(0, 0);
    splash->show();

    LCD_GUI_Init();
    int result = app.exec();

    // The panel threads use the communication object; stop them before it goes.
    LCD_GUI_DeInit();
    delete splash;
    delete picture;
    return result;
}
