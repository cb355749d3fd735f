/*
 * Drives GPIO and SPI through ioctl on character devices and through plain writes on anything
 * else. MxDeviceOpen records the kind of each descriptor and the other calls look it up, so
 * descriptors should be opened and closed here.
 */
#include "mxdevice.h"
#include "mxos.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <linux/spi/spidev.h>

namespace {

// The stand-in of each descriptor opened here: set at the open, read by every call.
constexpr int kTracked = 4096;
std::atomic<bool> g_isDriver[kTracked];

} // namespace

int MxDeviceOpen(const char* path, int flags)
{
    const int fd = MxOsOpen(path, flags);
    if (fd < 0 || fd >= kTracked) return fd;
    struct stat st;
    // A failed fstat counts as no driver, which selects plain writes.
    g_isDriver[fd].store(MxOsFstat(fd, &st) == 0 && S_ISCHR(st.st_mode), std::memory_order_release);
    return fd;
}

int MxDeviceClose(int fd)
{
    // Cleared before the close, since afterwards the number may already belong to another open.
    if (fd >= 0 && fd < kTracked) g_isDriver[fd].store(false, std::memory_order_release);
    return MxOsClose(fd);
}

bool MxIsCharDevice(int fd)
{
    return fd >= 0 && fd < kTracked && g_isDriver[fd].load(std::memory_order_acquire);
}

int MxDeviceGpio(int fd, int line, int level)
{
    if (fd < 0) return -1;
    // The level travels as the request number and the line as the argument.
    if (MxIsCharDevice(fd)) return MxOsIoctl(fd, (unsigned long)level, (void*)(unsigned long)line);
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d %d\n", line, level);
    return MxOsWrite(fd, text, size_t(n)) == n ? 0 : -1;
}

int MxDeviceSpiSetup(int fd, uint8_t mode, uint8_t bits, uint32_t speedHz)
{
    if (fd < 0) return -1;
    if (!MxIsCharDevice(fd)) return 0;
    if (MxOsIoctl(fd, SPI_IOC_WR_MODE, &mode) < 0) return -1;
    if (MxOsIoctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) return -1;
    return MxOsIoctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speedHz);
}

int MxDeviceSpiTransfer(int fd, const uint8_t* data, int len, uint32_t speedHz,
                        uint16_t delayUs, uint8_t bits)
{
    if (fd < 0 || len <= 0) return -1;
    if (!MxIsCharDevice(fd)) return int(MxOsWrite(fd, data, size_t(len)));
    struct spi_ioc_transfer tr;
    // Zeroing leaves rx_buf null, so the transfer only sends.
    std::memset(&tr, 0, sizeof tr);
    tr.tx_buf = (unsigned long)data;
    tr.len = (uint32_t)len;
    tr.speed_hz = speedHz;
    tr.delay_usecs = delayUs;
    tr.bits_per_word = bits;
    return MxOsIoctl(fd, SPI_IOC_MESSAGE(1), &tr);
}
