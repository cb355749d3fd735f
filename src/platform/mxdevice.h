#pragma once
// Device stand-ins, chosen once per descriptor when it is opened: a character
// device gets the real driver calls, anything else (a regular file under MX_ROOT)
// gets a plain-text or byte record so that tests and the simulator can watch it.

#include <cstdint>

// Opens a device (path already under the board root) and notes which stand-in it
// gets. Returns the descriptor or -1.
int MxDeviceOpen(const char* path, int flags);
// Closes a descriptor opened with MxDeviceOpen.
int MxDeviceClose(int fd);

// True when fd was opened as a character device (the board), false for a record.
bool MxIsCharDevice(int fd);

// GPIO: on the board ioctl(fd, level, line); on a record, appends "<line> <level>\n".
int MxDeviceGpio(int fd, int line, int level);

// SPI set-up (mode, bits per word, speed); skipped on a record.
int MxDeviceSpiSetup(int fd, uint8_t mode, uint8_t bits, uint32_t speedHz);

// One SPI transfer with its clock, delay after the transfer and word size; on a
// record, appends the bytes unchanged.
int MxDeviceSpiTransfer(int fd, const uint8_t* data, int len, uint32_t speedHz,
                        uint16_t delayUs, uint8_t bits);
