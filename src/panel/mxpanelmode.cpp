#include "mxpanelmode.h"
#include "ui/mxapplication.h"

// Placeholder until the front panel lands.
int MxRunPanelMode(MxApplication& app)
{
    return app.exec();
}
