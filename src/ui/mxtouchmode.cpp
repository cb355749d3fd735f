#include "mxtouchmode.h"
#include "mxapplication.h"

// Placeholder until the touch interface lands.
int MxRunTouchMode(MxApplication& app)
{
    return app.exec();
}
