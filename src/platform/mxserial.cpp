/*
 * Opens a serial port and makes its line raw, leaving errno from the call that failed.
 * MxSerialOpen gets the descriptor and passes it to MxSerialSetup, which reads the line's current
 * settings, changes some and writes them back. MxSerialSetup also works alone on a descriptor
 * opened elsewhere.
 */
#include "mxserial.h"
#include "mxos.h"

#include <cerrno>
#include <fcntl.h>

const MxSerialProfile kMxControlLine = {IGNBRK | IGNPAR, true};
const MxSerialProfile kMxPanelLink = {IGNPAR, false};

speed_t MxSerialSpeed(int baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    // 115200 itself lands here, as does an unlisted rate such as 14400, with no error.
    default: return B115200;
    }
}

const char* MxSerialStepName(MxSerialStep step)
{
    switch (step) {
    case MxSerialStep::Open: return "open";
    case MxSerialStep::Tcgetattr: return "tcgetattr";
    case MxSerialStep::Tcsetattr: return "tcsetattr";
    default: return "";
    }
}

int MxSerialSetup(int fd, int baud, const MxSerialProfile& profile, MxSerialStep* failed)
{
    struct termios t;
    if (MxOsTcgetattr(fd, &t) != 0) {
        if (failed) *failed = MxSerialStep::Tcgetattr;
        return -1;
    }
    // Assigned whole, so CR translation and XON/XOFF are off and bytes 0x0D, 0x11 and 0x13 arrive
    // unchanged.
    t.c_iflag = profile.inputFlags;
    t.c_oflag = 0;
    t.c_lflag &= tcflag_t(~(ICANON | ECHO | ISIG));
    // Otherwise VMIN and VTIME keep the values just read from the line.
    if (profile.readsReturnAtOnce) {
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
    }
    const speed_t speed = MxSerialSpeed(baud);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (MxOsTcsetattr(fd, TCSANOW, &t) != 0) {
        if (failed) *failed = MxSerialStep::Tcsetattr;
        return -1;
    }
    return 0;
}

int MxSerialOpen(const char* path, int baud, const MxSerialProfile& profile, MxSerialStep* failed)
{
    if (failed) *failed = MxSerialStep::None;
    const int fd = MxOsOpen(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (failed) *failed = MxSerialStep::Open;
        return -1;
    }
    if (MxSerialSetup(fd, baud, profile, failed) != 0) {
        // Closing may overwrite errno, so the set-up's error is kept across it.
        const int err = errno;
        MxOsClose(fd);
        errno = err;
        return -1;
    }
    return fd;
}
