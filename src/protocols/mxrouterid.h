#pragma once
// Settings of the router endpoint kept in setup.ini beside the unit's own keys.

#include <QByteArray>
#include <QVariant>

#include "platform/mxboardfacts.h"

constexpr int MX_ROUTER_PORT_DEFAULT = MX_FACTORY_ROUTER_PORT;

// The value of system/routerport as a port: missing, empty or not a port number
// gives the default; 0 switches the endpoint off. LoadConfig keeps it in QMxComm.
int MxRouterPortValue(const QVariant& value);

// The 12 hex digits the endpoint reports as the unit's unique ID: eth0's hardware
// address when the board shows one, otherwise system/routerid of setup.ini, made
// once (a random locally administered address) and kept there.
QByteArray MxRouterUniqueId();
