#pragma once
// What mxconfigure writes for a request, and what it refuses: each value is taken
// through the unit's own rule for that key and refused when the unit would run with
// anything else. Kept apart from the command line so that tests drive it directly.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

struct MxConfigureNet {
    QString address, netmask, gateway;  // empty: not asked for
    bool Asked() const { return !address.isEmpty() || !netmask.isEmpty() || !gateway.isEmpty(); }
};

// The settings asked for, as typed; empty text is a setting not asked for.
struct MxConfigureRequest {
    QString ports, scenes, baudrate, routerPort, webPort, swp08Port, swp08Serial;
    int frontPanel = -1;  // -1 not asked, 0 touch, 1 front panel, -2 both asked
    MxConfigureNet net[2];
    QString touchDevice, touchRotate, touchInvert, framebuffer;
};

struct MxConfigurePlan {
    QStringList refusals;                       // why a value is refused, one line each
    QList<QPair<QString, QVariant>> setup;      // setup.ini keys to set
    QList<QPair<QString, QVariant>> eth[2];     // IP/ADDRESS, IP/NETMASK, IP/GATEWAY; both or neither
    QStringList display;                        // config/display.env lines
    bool Empty() const { return setup.isEmpty() && eth[0].isEmpty() && eth[1].isEmpty() && display.isEmpty(); }
    // One line per file written and what went into it.
    QStringList Written() const;
};

// The plan for a request against the files of the board root as they are now
// (values not asked for come from there, so that the checks that join two values,
// a front panel and the port count, two ports, see what the unit will see).
MxConfigurePlan MxConfigurePlanFor(const MxConfigureRequest& request);

// The settings as the unit will take them from the files now, one per line.
QStringList MxConfigureShow();
