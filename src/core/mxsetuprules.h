#pragma once
// How the unit takes the numbers of setup.ini. LoadConfig and the start-up use these,
// and so does the installer's tool (mxconfigure), which refuses any value the unit
// would change, so that what is written is what the unit runs with.

class QVariant;

constexpr int MX_PANEL_PORTS_MAX = 40;      // the front panel serves at most 40 ports

// system/port and system/scene, raised or lowered into MX_PORT_MIN..MX_PORT_MAX and
// MX_SCENE_MIN..MX_SCENE_MAX.
int MxPortCountValue(int value);
int MxSceneCountValue(int value);

// system/baudrate: one of the rates the store accepts, otherwise the factory 115200.
bool MxBaudrateAccepted(int baud);
int MxBaudrateValue(int value);
// The rate the control ports are opened at for an accepted baud rate (96000 and
// 76800 are accepted but open at 115200).
int MxControlPortRate(int baud);

// system/routerport: missing, empty or not a port number gives the factory port;
// 0 switches the router endpoint off.
int MxRouterPortValue(const QVariant& value);

// The front panel runs instead of the touch screen when system/keypad is above 0
// and there are at most MX_PANEL_PORTS_MAX ports.
bool MxFrontPanelMode(int keypad, int ports);
