// The kit's operating-system hooks: a millisecond time base counted from the first
// call, delays waiting on it, and no logging.
#include "LCD_GUI.h"
#include "kit/mxkitdriver.h"

#include <ctime>
#include <unistd.h>

std::atomic<uint32_t> OS_TimeMS{0};

namespace {

uint64_t MonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

const uint64_t g_startMs = MonotonicMs();

} // namespace

void GUI_X_Init() {}
void GUI_X_ExecIdle() {}
void GUI_X_Log(const char*) {}
void GUI_X_Warn(const char*) {}
void GUI_X_ErrorOut(const char*) {}

int GUI_X_GetTime()
{
    OS_TimeMS = uint32_t(MonotonicMs() - g_startMs);
    return int(OS_TimeMS.load());
}

void GUI_X_Delay(int ms)
{
    const uint32_t start = uint32_t(GUI_X_GetTime());
    while (int(uint32_t(GUI_X_GetTime()) - start) < ms) usleep(1000);
}

int GUI_VNC_X_StartServer(int, int) { return 0; }
