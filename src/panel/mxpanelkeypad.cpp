// thread_keypad: the start picture, the pages, and the pass loop that draws, runs the
// visible page and reads one keypad byte and one infra-red byte per pass.
#include "LCD_GUI.h"
#include "core/qmxcomm.h"
#include "kit/mxkit.h"
#include "mxpanelmenu.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxclock.h"
#include "platform/mxos.h"

#include <cstring>
#include <fcntl.h>

uint8_t acbmp_startup[LCD_XSIZE * LCD_YSIZE];

namespace {

constexpr int kFbLine = 2048;               // 1024 pixels of 16 bits
constexpr int kFbRead = kFbLine * LCD_YSIZE;

void PutText(int x, int y, const char* text)
{
    const GUI_FONT& f = GUI_Font6x8;
    for (; *text; ++text, x += f.width) {
        const int c = (unsigned char)*text;
        if (c < f.first || c > f.last) continue;
        const uint8_t* rows = f.glyphs + (c - f.first) * f.height;
        for (int r = 0; r < f.height; ++r)
            for (int col = 0; col < f.width; ++col)
                if (rows[r] & (0x80 >> col)) acbmp_startup[(y + r) * LCD_XSIZE + x + col] = 0;
    }
}

// The picture the panel shows when no frame buffer gives one: a double frame around
// two lines of text, dark on light.
struct BuiltInPicture {
    BuiltInPicture()
    {
        std::memset(acbmp_startup, 1, sizeof acbmp_startup);
        for (int inset : {1, 3}) {
            for (int x = inset; x < LCD_XSIZE - inset; ++x)
                acbmp_startup[inset * LCD_XSIZE + x] = acbmp_startup[(LCD_YSIZE - 1 - inset) * LCD_XSIZE + x] = 0;
            for (int y = inset; y < LCD_YSIZE - inset; ++y)
                acbmp_startup[y * LCD_XSIZE + inset] = acbmp_startup[y * LCD_XSIZE + LCD_XSIZE - 1 - inset] = 0;
        }
        PutText((LCD_XSIZE - 12 * 6) / 2, 20, "VIDEO MATRIX");
        PutText((LCD_XSIZE - 11 * 6) / 2, 36, "starting...");
    }
};
const BuiltInPicture g_builtIn;

int ReadByte(int fd, uint8_t* b) { return fd >= 0 ? int(MxOsRead(fd, b, 1)) : -1; }

// The links of one pass: which of them may hold a byte.
struct Ready {
    bool keypad = true;
    bool ir = true;
};

// The pass's wait: 10 ms spent waiting on the two links rather than asleep, so that
// a quiet pass costs one system call and reads nothing. A byte that arrives early is
// read when the 10 ms are over, with whatever came on the other link meanwhile, so a
// pass is as long as before (10 ms plus its work) and every count in passes keeps
// its time.
Ready WaitPass()
{
    struct pollfd p[2] = {{fd_keypad_dev, POLLIN, 0}, {fd_iruart_dev, POLLIN, 0}};
    Ready ready;
    if (MxTestClockRunning() || (p[0].fd < 0 && p[1].fd < 0)) {
        MxSleepMs(10);
        return ready;
    }
    const uint64_t start = MxClockMs();
    if (MxOsPoll(p, 2, 10) == 0) {
        ready.keypad = ready.ir = false;
        return ready;
    }
    const uint64_t spent = MxClockMs() - start;
    if (spent < 10) MxSleepMs(unsigned(10 - spent));
    return ready;
}

} // namespace

void MxPanelSend(const uint8_t* bytes, int len)
{
    if (fd_keypad_dev >= 0 && len > 0 && MxOsWrite(fd_keypad_dev, bytes, size_t(len)) < 0) {}
}

void MxStartPictureFromFrameBuffer(const uint8_t* fb, int len)
{
    for (int y = 0; y < LCD_YSIZE; ++y)
        for (int x = 0; x < LCD_XSIZE; ++x) {
            const int at = y * kFbLine + 2 * x;
            if (at + 1 >= len) return;
            const uint16_t pixel = uint16_t(fb[at] | (fb[at + 1] << 8));
            acbmp_startup[y * LCD_XSIZE + x] = pixel == 0 ? 1 : 0;
        }
}

void* thread_keypad(void*)
{
    const int fb = MxOsOpen(MxBoardPath(MX_PATH_FRAMEBUFFER).c_str(), O_RDONLY | O_NONBLOCK);
    if (fb >= 0) {
        static uint8_t top[kFbRead];
        int got = 0;
        while (got < kFbRead) {
            const ssize_t n = MxOsRead(fb, top + got, size_t(kFbRead - got));
            if (n <= 0) break;
            got += int(n);
        }
        MxStartPictureFromFrameBuffer(top, got);
    }

    GUI_Task();
    if (MxShared(g_mxConfig->nPort) > 40) {
        if (fb >= 0) MxOsClose(fb);
        return nullptr;
    }
    MxPanelMenuInit();
    WM_BringToTop(hWin[kPageSwitch]);

    MxPanelState s;
    MxIrBuffer ir;
    while (run.load()) {
        WM_Exec();
        LcdRefreshWake();
        const Ready ready = WaitPass();
        MxPanelDisplay(s);
        uint8_t b = 0;
        int key = ready.keypad && ReadByte(fd_keypad_dev, &b) == 1 && (b & 0x80) ? (b & 0x7F) : 0;
        int next = s.page;
        if (ready.ir && ReadByte(fd_iruart_dev, &b) == 1) key = MxPanelInfrared(s, ir, char(b), next, key);
        if (key >= 1) MxPanelKey(s, next, key);
        s.previous = s.page;
        s.page = next;
    }
    if (fb >= 0) MxOsClose(fb);
    return nullptr;
}
