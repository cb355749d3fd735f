// thread_keypad: the start picture, the pages, and the pass loop that draws, runs the
// visible page and reads one keypad byte and one infra-red byte per pass.
#include "LCD_GUI.h"
#include "core/mxsource.h"
#include "core/qmxcomm.h"
#include "kit/mxkit.h"
#include "mxpanelmenu.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxclock.h"
#include "platform/mxos.h"

#include <algorithm>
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

// The pass's wait, on the two links and on the map watch rather than asleep: a pass
// starts at the earliest 10 ms after the one before (a byte that comes early waits
// for it, so at most one byte per link is taken per pass, as ever), and passes whose
// display step would show nothing new are not run at all: the wait goes on through
// up to `quiet` of them, and *skipped says how many went by, for their counts. A
// byte, a route change or the end of the quiet passes starts the next pass.
Ready WaitPass(uint64_t& passStart, int quiet, int mapWatch, int* skipped)
{
    *skipped = 0;
    struct pollfd p[3] = {{fd_keypad_dev, POLLIN, 0}, {fd_iruart_dev, POLLIN, 0}, {mapWatch, POLLIN, 0}};
    Ready ready;
    if (MxTestClockRunning() || (p[0].fd < 0 && p[1].fd < 0)) {
        MxSleepMs(10);
        passStart = MxClockMs();
        return ready;
    }
    const uint64_t due = passStart + 10 * uint64_t(quiet + 1);
    bool woken = false;
    for (;;) {
        const uint64_t now = MxClockMs();
        if (now >= due) break;
        // A failed wait counts as a wake-up: the pass then runs every 10 ms, as before,
        // rather than the loop spinning until the quiet passes are over.
        if (MxOsPoll(p, 3, int(due - now)) != 0) {
            woken = true;
            break;
        }
    }
    if (p[2].revents & POLLIN) MxOsWakeDrain(mapWatch);
    ready.keypad = ready.ir = woken;
    uint64_t now = MxClockMs();
    if (now < passStart + 10) {
        MxSleepMs(unsigned(passStart + 10 - now));
        now = passStart + 10;
    }
    const uint64_t passes = (now - passStart) / 10;
    *skipped = int(std::min<uint64_t>(passes - 1, uint64_t(quiet)));
    passStart = now;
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

    static const MxSource kPanel{MxWayIn::Panel, MX_PATH_KEYPAD};
    static const MxSource kRemote{MxWayIn::Remote, MX_PATH_IR};
    MxSetThreadSource(&kPanel);
    MxPanelState s;
    MxIrBuffer ir;
    const int mapWatch = g_mxComm ? g_mxComm->MxMapWatchFd() : -1;
    uint64_t passStart = MxClockMs();
    bool input = true;  // the pass after a byte always runs: it shows the key's effect
    while (run.load()) {
        WM_Exec();
        LcdRefreshWake();
        int skipped = 0;
        const Ready ready = WaitPass(passStart, input ? 0 : MxPanelQuietPasses(s), mapWatch, &skipped);
        MxPanelSkipPasses(s, skipped);
        MxPanelDisplay(s);
        uint8_t b = 0;
        int got = ready.keypad ? ReadByte(fd_keypad_dev, &b) : 0;
        int key = got == 1 && (b & 0x80) ? (b & 0x7F) : 0;
        int next = s.page;
        bool remote = false;
        if (ready.ir && ReadByte(fd_iruart_dev, &b) == 1) {
            got = 1;
            MxSetThreadSource(&kRemote);
            const int irKey = MxPanelInfrared(s, ir, char(b), next, key);
            remote = irKey != key;
            key = irKey;
        }
        // A key's changes are recorded as the keypad's, or the remote's when it sent it.
        MxSetThreadSource(remote ? &kRemote : &kPanel);
        if (key >= 1) MxPanelKey(s, next, key);
        MxSetThreadSource(&kPanel);
        input = got == 1;
        s.previous = s.page;
        s.page = next;
    }
    if (fb >= 0) MxOsClose(fb);
    return nullptr;
}
