// GPIO lines, backlight, whole-file reads and writes, serial ports, the clock.
#include "qmxcomm.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxclock.h"
#include "platform/mxdevice.h"
#include "platform/mxfile.h"
#include "platform/mxserial.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Keeps the low 32 bits, so it wraps after about 49.7 days; compare times by signed difference, as
// ReopenLostPorts does.
uint32_t GetTickCount()
{
    return uint32_t(MxClockMs());
}

int QMxComm::MxUartOpen(const char* path, int baud)
{
    return MxSerialOpen(MxBoardPath(path).c_str(), baud, kMxControlLine);
}

int QMxComm::MxGpioWrite(int line, int level)
{
    return MxDeviceGpio(m_fdGpio, line, level);
}

int QMxComm::MxSetBacklight(int level)
{
    // Stands for any level outside 0..6, negative ones included.
    const char* text = "7";
    static const char* const kLevels[] = {"0", "1", "2", "3", "4", "5", "6"};
    if (level >= 0 && level <= 6) text = kLevels[level];
    MxWrite(MX_PATH_BRIGHTNESS, text);
    // The line goes low for level 0 alone, and its result is the one returned.
    return MxGpioWrite(MX_GPIO_BACKLIGHT, level == 0 ? 0 : 1);
}

int QMxComm::MxWrite(const char* path, const char* text)
{
    return MxWrite(path, (unsigned char*)text, int(std::strlen(text)));
}

int QMxComm::MxWrite(const char* path, unsigned char* data, int len)
{
    // A negative len becomes 0; cast directly it would turn into a huge size.
    return MxFileWriteInPlace(MxBoardPath(path).c_str(), data, len > 0 ? size_t(len) : 0);
}

int QMxComm::MxRead(const char* path, unsigned char* data, int len)
{
    const int n = MxFileRead(MxBoardPath(path).c_str(), data, len > 0 ? size_t(len) : 0);
    if (n >= 0) return n;
    // After MX_FILE_READ_FAILED the buffer stays as the read left it; other failures hand back
    // zeros.
    if (n != MX_FILE_READ_FAILED && len > 0) std::memset(data, 0, size_t(len));
    if (n == -1) {
        std::printf("read err\r\n");
        std::fflush(stdout);
    }
    return -1;
}

int QMxComm::MxPrintf(const char* path, const char* format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    // vsnprintf returns the length it needed: for 5000 characters buf holds 4095 and the
    // terminator, so n is cut to 4095.
    if (n >= int(sizeof buf)) n = int(sizeof buf) - 1;
    // Empty text returns before MxWrite, leaving the file untouched.
    if (n == 0) return 0;
    int r = MxWrite(path, (unsigned char*)buf, n);
    return r < 0 ? r : n;
}
