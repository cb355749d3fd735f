// GPIO lines, backlight, whole-file reads and writes, serial ports, the clock.
#include "qmxcomm.h"
#include "../platform/mxboardroot.h"
#include "../platform/mxdevice.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char kBrightnessPath[] = "/sys/class/backlight/backlight.8/brightness";

speed_t BaudToSpeed(int baud)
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
    default: return B115200;
    }
}

} // namespace

uint32_t GetTickCount()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

int QMxComm::MxUartOpen(const char* path, int baud)
{
    const speed_t speed = BaudToSpeed(baud);
    int fd = open(MxBoardPath(path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd <= 0) return fd;

    struct termios tio;
    tcgetattr(fd, &tio);
    tio.c_iflag = IGNBRK | IGNPAR;
    tio.c_oflag = 0;
    tio.c_lflag &= ~(ICANON | ECHO | ISIG);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

int QMxComm::MxGpioWrite(int line, int level)
{
    return MxDeviceGpio(m_fdGpio, line, level);
}

int QMxComm::MxSetBacklight(int level)
{
    const char* text = "7";
    static const char* const kLevels[] = {"0", "1", "2", "3", "4", "5", "6"};
    if (level >= 0 && level <= 6) text = kLevels[level];
    MxWrite(kBrightnessPath, text);
    return MxGpioWrite(0, level == 0 ? 0 : 1);
}

int QMxComm::MxWrite(const char* path, const char* text)
{
    return MxWrite(path, (unsigned char*)text, int(std::strlen(text)));
}

int QMxComm::MxWrite(const char* path, unsigned char* data, int len)
{
    int fd = open(MxBoardPath(path).c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return fd;
    int n = len > 0 ? int(write(fd, data, size_t(len))) : 0;
    fsync(fd);
    close(fd);
    return n;
}

int QMxComm::MxRead(const char* path, unsigned char* data, int len)
{
    int fd = open(MxBoardPath(path).c_str(), O_RDONLY);
    if (fd < 0) {
        if (len > 0) std::memset(data, 0, size_t(len));
        std::printf("read err\r\n");
        std::fflush(stdout);
        return fd;
    }
    int n = len > 0 ? int(read(fd, data, size_t(len))) : 0;
    close(fd);
    return n;
}

int QMxComm::MxPrintf(const char* path, const char* format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    if (n >= int(sizeof buf)) n = int(sizeof buf) - 1;
    if (n == 0) return 0;
    int r = MxWrite(path, (unsigned char*)buf, n);
    return r < 0 ? r : n;
}
