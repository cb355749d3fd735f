// The kit's operating-system hooks: a millisecond time base counted from the first
// call, delays waiting on it, and no logging.
#include "LCD_GUI.h"
#include "kit/mxkitdriver.h"
#include "platform/mxclock.h"

std::atomic<uint32_t> OS_TimeMS{0};

namespace {

const uint64_t g_startMs = MxClockMs();

} // namespace

void GUI_X_Init() {}
void GUI_X_ExecIdle() {}
void GUI_X_Log(const char*) {}
void GUI_X_Warn(const char*) {}
void GUI_X_ErrorOut(const char*) {}

int GUI_X_GetTime()
{
    OS_TimeMS = uint32_t(MxClockMs() - g_startMs);
    return int(OS_TimeMS.load());
}

void GUI_X_Delay(int ms)
{
    const uint32_t start = uint32_t(GUI_X_GetTime());
    while (int(uint32_t(GUI_X_GetTime()) - start) < ms) MxSleepMs(1);
}

int GUI_VNC_X_StartServer(int, int) { return 0; }
