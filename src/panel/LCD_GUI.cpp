// Panel devices and the refresh thread: opens the SPI display and the two UARTs,
// starts thread_lcd and thread_keypad, and sends the frame buffer to the ST7920 in
// its serial framing whenever the cursor path changed it.
#include "LCD_GUI.h"
#include "core/qmxcomm.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxclock.h"
#include "platform/mxdevice.h"
#include "platform/mxos.h"
#include "platform/mxserial.h"

#include <cstdio>
#include <fcntl.h>

int fd_spi_dev = -1;
int fd_keypad_dev = -1;
int fd_iruart_dev = -1;
uint8_t mode = 7;
uint8_t bits = 8;
uint32_t speed = 1000000;
std::atomic<int> run{1};
pthread_t tid_lcd, tid_keypad;

namespace {

bool g_lcdStarted = false;
bool g_keypadStarted = false;

constexpr uint8_t kSyncInstruction = 0xF8;
constexpr uint8_t kSyncData = 0xFA;
constexpr uint16_t kTransferDelayUs = 100;

const char* const kSpiPath = MX_PATH_SPI;
const char* const kKeypadPath = MX_PATH_KEYPAD;
const char* const kIrPath = MX_PATH_IR;

void SpiSend(const uint8_t* data, int len)
{
    MxDeviceSpiTransfer(fd_spi_dev, data, len, speed, kTransferDelayUs, bits);
}

// The ST7920 takes each byte of a serial transfer as two: high nibble, low nibble.
inline void PutNibbles(uint8_t* out, uint8_t b)
{
    out[0] = b & 0xF0;
    out[1] = uint8_t(b << 4) & 0xF0;
}

void SendInstruction(uint8_t instruction)
{
    uint8_t t[3] = {kSyncInstruction};
    PutNibbles(t + 1, instruction);
    SpiSend(t, 3);
    MxSleepUs(100);
}

void Gpio(int line, int level)
{
    if (g_mxComm) g_mxComm->MxGpioWrite(line, level);
}

int OpenDevice(int& fd, const char* path, int flags)
{
    if (fd >= 0) MxDeviceClose(fd);
    fd = MxDeviceOpen(MxBoardPath(path).c_str(), flags);
    if (fd < 0) {
        std::printf("can't open file %s\n", path);
        std::fflush(stdout);
    }
    return fd;
}

// Keypad and infra-red UARTs: raw, no parity errors, 115200 baud. A link that
// cannot be set up is said and used as it is.
void SetUpLink(int fd, const char* path)
{
    MxSerialStep failed = MxSerialStep::None;
    if (MxSerialSetup(fd, MX_PANEL_BAUDRATE, kMxPanelLink, &failed) == 0) return;
    std::printf("can't set up %s: %s failed\n", MxBoardPath(path).c_str(), MxSerialStepName(failed));
    std::fflush(stdout);
}

// Sleeps while nLcdBufferChanged is 0, at most kChangeBackstopMs. The kit's thread
// wakes it after every drawing step, so the back-stop only bounds a wake-up that
// went astray.
constexpr long kChangeBackstopMs = 1000;

int* ChangedWord()
{
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "futex word");
    return reinterpret_cast<int*>(&nLcdBufferChanged);
}

void WaitForChange()
{
    MxOsWaitWord(ChangedWord(), 0, kChangeBackstopMs);
}

void WakeRefresh()
{
    MxOsWakeWord(ChangedWord());
}

} // namespace

void LcdRefreshWake()
{
    if (nLcdBufferChanged.load(std::memory_order_relaxed)) WakeRefresh();
}

void msleep(unsigned ms)
{
    MxSleepMs(ms);
}

void lcd_on()
{
    Gpio(MX_GPIO_LCD_POWER_A, 1);
    Gpio(MX_GPIO_LCD_POWER_B, 1);
}

void lcd_off()
{
    Gpio(MX_GPIO_LCD_POWER_A, 0);
    Gpio(MX_GPIO_LCD_POWER_B, 0);
}

void lcd_refresh()
{
    // One bit per dot, most significant bit leftmost; a dot is on for index 0.
    uint8_t image[LCD_YSIZE * 16] = {};
    for (int y = 0; y < LCD_YSIZE; ++y)
        for (int x = 0; x < LCD_XSIZE; ++x)
            if (__atomic_load_n(&pLcdBuffer[y * LCD_XSIZE + x], __ATOMIC_RELAXED) == 0) image[y * 16 + x / 8] |= uint8_t(0x80 >> (x % 8));

    // Graphic memory row y holds display line y, then display line y + 32.
    for (int y = 0; y < 32; ++y) {
        const uint8_t address[5] = {kSyncInstruction, uint8_t(0x80 + (y & 0x70)), uint8_t((y * 16) & 0xF0),
                                    0x80, 0x00};
        SpiSend(address, 5);
        MxSleepUs(100);
        uint8_t data[65];
        data[0] = kSyncData;
        for (int i = 0; i < 16; ++i) {
            PutNibbles(data + 1 + 2 * i, image[y * 16 + i]);
            PutNibbles(data + 33 + 2 * i, image[(y + 32) * 16 + i]);
        }
        SpiSend(data, 65);
    }
}

void* thread_lcd(void*)
{
    Gpio(MX_GPIO_LCD_RESET, 0);
    msleep(10);
    Gpio(MX_GPIO_LCD_RESET, 1);
    msleep(10);
    SendInstruction(0x36);  // extended instruction set, graphic display on
    SendInstruction(0x40);
    lcd_on();
    // Polled every 10 ms while the picture changes; in between the thread sleeps until
    // the kit's thread reports a change (or the back-stop passes), so an idle panel
    // costs no wake-ups here.
    while (run.load()) {
        if (nLcdBufferChanged.exchange(0, std::memory_order_acquire)) {
            lcd_refresh();
            msleep(10);
            continue;
        }
        WaitForChange();
    }
    return nullptr;
}

int LCD_GUI_Init()
{
    run = 1;
    if (OpenDevice(fd_spi_dev, kSpiPath, O_RDWR) < 0) return -1;
    if (OpenDevice(fd_keypad_dev, kKeypadPath, O_RDWR | O_NOCTTY | O_NONBLOCK) < 0) return -1;
    if (OpenDevice(fd_iruart_dev, kIrPath, O_RDWR | O_NOCTTY | O_NONBLOCK) < 0) return -1;
    SetUpLink(fd_keypad_dev, kKeypadPath);
    SetUpLink(fd_iruart_dev, kIrPath);
    MxDeviceSpiSetup(fd_spi_dev, mode, bits, speed);

    if (pthread_create(&tid_lcd, nullptr, thread_lcd, nullptr) != 0) {
        std::printf("can't open create thread_lcd");
        return -1;
    }
    g_lcdStarted = true;
    pthread_setname_np(tid_lcd, "thread_lcd");
    if (pthread_create(&tid_keypad, nullptr, thread_keypad, nullptr) != 0) {
        std::printf("can't open create thread_keypad");
        return -1;
    }
    g_keypadStarted = true;
    pthread_setname_np(tid_keypad, "thread_keypad");
    return 0;
}

void LCD_GUI_DeInit()
{
    run = 0;
    WakeRefresh();
    if (g_lcdStarted) pthread_join(tid_lcd, nullptr);
    if (g_keypadStarted) pthread_join(tid_keypad, nullptr);
    g_lcdStarted = g_keypadStarted = false;
    if (fd_spi_dev >= 0) MxDeviceClose(fd_spi_dev);
    fd_spi_dev = -1;
}
