/*
 * Turns raw settings numbers into values the unit can run with. Counts are moved to the nearest
 * limit, while an unsuitable baud rate or router port is replaced by its factory value. The
 * functions keep no state, so equal input gives equal results to every caller.
 */
#include "mxsetuprules.h"
#include "mxconfig.h"
#include "platform/mxboardfacts.h"

#include <QVariant>

namespace {

int Bounded(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

int MxPortCountValue(int value)
{
    return Bounded(value, MX_PORT_MIN, MX_PORT_MAX);
}

int MxSceneCountValue(int value)
{
    return Bounded(value, MX_SCENE_MIN, MX_SCENE_MAX);
}

bool MxBaudrateAccepted(int baud)
{
    static const int kRates[] = {115200, 96000, 76800, 57600, 38400, 19200, 9600,
                                 4800, 2400, 1200, 600, 300, 230400};
    for (int r : kRates)
        if (r == baud) return true;
    return false;
}

int MxBaudrateValue(int value)
{
    return MxBaudrateAccepted(value) ? value : MX_FACTORY_BAUDRATE;
}

int MxControlPortRate(int baud)
{
    // The terminal speeds the serial ports are opened with (mxdeviceio.cpp).
    static const int kOpened[] = {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 230400};
    for (int r : kOpened)
        if (r == baud) return baud;
    return MX_FACTORY_BAUDRATE;
}

bool MxFrontPanelMode(int keypad, int ports)
{
    return keypad > 0 && ports <= MX_PANEL_PORTS_MAX;
}

int MxRouterPortValue(const QVariant& value)
{
    bool ok = false;
    const int port = value.toString().trimmed().toInt(&ok);
    // Port 0 passes, as do 65535 and " 9990 " after trimming; -1, 65536 and "abc" give the factory
    // port.
    return ok && port >= 0 && port <= 65535 ? port : MX_FACTORY_ROUTER_PORT;
}
