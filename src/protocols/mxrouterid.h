#pragma once
// Settings of the router endpoint kept in setup.ini beside the unit's own keys.

#include <QByteArray>
#include <QVariant>

#include "core/mxsetuprules.h"  // MxRouterPortValue: how LoadConfig reads system/routerport
#include "platform/mxboardfacts.h"

constexpr int MX_ROUTER_PORT_DEFAULT = MX_FACTORY_ROUTER_PORT;

// The 12 hex digits the endpoint reports as the unit's unique ID: eth0's hardware
// address when the board shows one, otherwise system/routerid of setup.ini, made
// once (a random locally administered address) and kept there.
// With madeNow, an ID made here is not kept yet (*madeNow is set): the caller keeps
// it with MxRouterKeepId when a file write and a sync cannot hold anything up.
QByteArray MxRouterUniqueId(bool* madeNow = nullptr);
void MxRouterKeepId(const QByteArray& id);

// The friendly name a client gave the unit, kept as system/friendlyname (UTF-8):
// empty when none was given or the kept text is no valid name.
QByteArray MxRouterStoredName();
// Keeps the name (empty removes the key, giving the default again), the other keys
// of setup.ini untouched. False when the file could not be written.
bool MxRouterStoreName(const QByteArray& utf8);
// "Matrix Switcher NxN".
QByteArray MxRouterModelName(int ports);
// The name reported when none was given: the eth0 address, or the model name.
QByteArray MxRouterDefaultName(int ports);
// The name the endpoint reports: the kept one or the default.
QByteArray MxRouterFriendlyName(int ports);
