#include "mxdevice.h"

#include <cstdio>
#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MxIsCharDevice(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

int MxDeviceGpio(int fd, int line, int level)
{
    if (fd < 0) return -1;
    if (MxIsCharDevice(fd)) return ioctl(fd, (unsigned long)level, (unsigned long)line);
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d %d\n", line, level);
    return write(fd, text, n) == n ? 0 : -1;
}

int MxDeviceSpiSetup(int fd, uint8_t mode, uint8_t bits, uint32_t speedHz)
{
    if (fd < 0) return -1;
    if (!MxIsCharDevice(fd)) return 0;
    if (ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0) return -1;
    if (ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) return -1;
    return ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speedHz);
}

int MxDeviceSpiTransfer(int fd, const uint8_t* data, int len, uint32_t speedHz,
                        uint16_t delayUs, uint8_t bits)
{
    if (fd < 0 || len <= 0) return -1;
    if (!MxIsCharDevice(fd)) return int(write(fd, data, len));
    struct spi_ioc_transfer tr;
    std::memset(&tr, 0, sizeof tr);
    tr.tx_buf = (unsigned long)data;
    tr.len = (uint32_t)len;
    tr.speed_hz = speedHz;
    tr.delay_usecs = delayUs;
    tr.bits_per_word = bits;
    return ioctl(fd, SPI_IOC_MESSAGE(1), &tr);
}
