#pragma once
// One set-up for every serial port of the board: raw, non-blocking, no output
// processing, no echo or signals, the driver's character size and parity kept. The
// ports differ only in the data below.

#include <termios.h>

struct MxSerialProfile {
    tcflag_t inputFlags;  // c_iflag, set exactly
    bool readsReturnAtOnce;  // VMIN = VTIME = 0 (a read with nothing there returns 0)
};

// Matrix and control ports: ignore break and parity errors; reads never wait.
extern const MxSerialProfile kMxControlLine;
// Keypad and infra-red links of the front panel: ignore parity errors.
extern const MxSerialProfile kMxPanelLink;

// The terminal speed of a baud rate: 300 ... 230400 by name, anything else 115200.
speed_t MxSerialSpeed(int baud);

// Which step of MxSerialOpen or MxSerialSetup failed.
enum class MxSerialStep { None, Open, Tcgetattr, Tcsetattr };

// Sets up an open line as profile says, at baud. 0, or -1 (errno, and *failed the
// step that failed).
int MxSerialSetup(int fd, int baud, const MxSerialProfile& profile, MxSerialStep* failed = nullptr);

// Opens path (already under the board root) read-write, not as controlling
// terminal, non-blocking, and sets it up. Returns the descriptor, or -1 with errno
// and *failed saying which step failed (a port that opened but could not be set up
// is closed again: a line at the wrong speed would only garble).
int MxSerialOpen(const char* path, int baud, const MxSerialProfile& profile, MxSerialStep* failed = nullptr);

// "open", "tcgetattr" or "tcsetattr".
const char* MxSerialStepName(MxSerialStep step);
