// Switch commit: sends the live route map to the matrix board as one route frame,
// at most once per hold-off, and the splice list when one is pending.
#include "qmxcomm.h"
#include "mxcounters.h"
#include "mxframes.h"
#include "mxroutemap.h"
#include "platform/mxboardfacts.h"
#include "platform/mxclock.h"
#include "platform/mxos.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kHoldOffMs = 550;     // after a comparison that committed
constexpr uint32_t kSpliceGapMs = 1000;  // after a commit or splice send
constexpr int kBuzzerLine = MX_GPIO_BUZZER;
constexpr int kActivityLine = MX_GPIO_ACTIVITY;

// The splice frame header; bytes 2 and 3 take the length before each send.
unsigned char splice_list_buf_com[6] = {0xEB, 0x90, 0x00, 0x0B, 0x00, 0x31};

} // namespace

int QMxComm::MxWriteMatrix(unsigned char* buf, int len)
{
    const int fd = m_fdMatrix;
    if (fd < 1) return fd;
    int n = int(MxOsWrite(fd, buf, size_t(len)));
    MxOsFsync(fd);
    if (n == len) MxCountFrame();
    return n;
}

void QMxComm::MxDoSwitch()
{
    if (!g_mxConfig) return;
    SwitchState& s = m_switch;
    // One bounded count per call: the frames, the comparison and the copies all use
    // it, so a count changed by another process mid-call cannot reach past a buffer.
    const int n = MxPortCount();

    // Acquire pairs with the release of LoadSplice: the list it wrote before the
    // flag is the list sent.
    if (__atomic_load_n(&g_mxConfig->nSplicePending, __ATOMIC_ACQUIRE) == 1) {
        const uint32_t now = GetTickCount();
        if (MxTickDiff(now, s.pre_ticket) < kSpliceGapMs) return;
        MxShare(g_mxConfig->nSplicePending, uint8_t(0));
        s.pre_ticket = now;
        SendSplice(n);
    }

    // While a control port's recall waits its second, the routing waits with it, so
    // that its splice frame goes out first and the route frame right after it.
    if (SerialRecallWaiting()) return;
    if (s.pre_switch_flag == 0 && MxTickDiff(GetTickCount(), s.pre_switch_ticket) < kHoldOffMs) return;

    s.pre_switch_ticket = GetTickCount();
    s.pre_switch_flag = 1;
    m_commitHeldUntil.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // One copy, compared and then sent: a change made in this process is in it whole
    // or not at all.
    uint16_t live[MX_PORT_MAX];
    MxRouteSnapshot(live, n);
    if (std::memcmp(live, s.old_map, sizeof live[0] * size_t(n)) == 0 && !s.resend) return;
    s.resend = false;

    std::memcpy(s.new_map, live, sizeof live[0] * size_t(n));
    s.pre_ticket = GetTickCount();
    s.pre_switch_flag = 0;
    const uint32_t until = s.pre_switch_ticket + kHoldOffMs;
    m_commitHeldUntil.store(until ? until : 1, std::memory_order_relaxed);
    CommitRoute(n);
}

// A clean stop: the change the hold-off still holds goes out and is stored as scene 0
// before the process ends, so a stop never loses a change that was answered.
void QMxComm::CommitBeforeStop()
{
    if (!g_mxConfig) return;
    SwitchState& s = m_switch;
    if (s.pre_switch_flag == 0) {
        const uint32_t held = MxTickDiff(GetTickCount(), s.pre_switch_ticket);
        if (held < kHoldOffMs) MxSleepMs(kHoldOffMs - held);
    }
    const int n = MxPortCount();
    uint16_t live[MX_PORT_MAX];
    MxRouteSnapshot(live, n);
    if (std::memcmp(live, s.old_map, sizeof live[0] * size_t(n)) == 0 && !s.resend) return;
    s.resend = false;
    std::memcpy(s.new_map, live, sizeof live[0] * size_t(n));
    s.pre_switch_ticket = s.pre_ticket = GetTickCount();
    s.pre_switch_flag = 0;
    CommitRoute(n);
}

bool QMxComm::SwitchPending() const
{
    const SwitchState& s = m_switch;
    // Until the hold-off after a commit has run out, MxDoSwitch keeps its own time.
    if (s.pre_switch_flag == 0 || s.resend) return true;
    if (__atomic_load_n(&g_mxConfig->nSplicePending, __ATOMIC_ACQUIRE) == 1) return true;
    // Without the change lock: a change half made is seen whole at the latest in the
    // next pass, which its writer starts at once.
    const int n = MxPortCount();
    for (int j = 0; j < n; ++j)
        if (MxRouteGet(j) != s.old_map[j]) return true;
    return false;
}

// A frame the board did not get whole is not lost: the map goes again at the next
// comparison, after the hold-off, until both copies go out whole. A port that is
// not open is left to ReopenLostPorts, which sends the map when it comes back.
void QMxComm::RouteFrameWritten(bool once, bool twice)
{
    SwitchState& s = m_switch;
    if (twice) {
        if (s.matrixFailing) std::printf("matrix port takes route frames again\n");
        s.matrixFailing = false;
    } else {
        s.resend = true;
        if (!s.matrixFailing) {
            std::printf("matrix port: route frame %s, sending the map again\n",
                        once ? "written once of twice" : "not written");
            if (MxEventListener* l = Events())
                l->PortFailed(MX_PATH_MATRIX, once ? "route frame written once of twice" : "route frame not written");
        }
        s.matrixFailing = true;
    }
    std::fflush(stdout);
}

void QMxComm::SendSplice(int n)
{
    // The whole frame goes out in one write so that a frame another thread writes
    // to the matrix port cannot land inside it.
    unsigned char frame[MX_SPLICE_FRAME_MAX];
    const int len = MxSpliceFrameLength(n);
    splice_list_buf_com[2] = uint8_t(len >> 8);
    splice_list_buf_com[3] = uint8_t(len & 0xFF);
    uint8_t list[sizeof g_mxConfig->anSpliceList];
    MxSharedRead(list, g_mxConfig->anSpliceList, size_t(4 * n));
    MxBuildSpliceFrame(frame, splice_list_buf_com, list, n);

    const bool beep = MxShared(g_mxConfig->nBeep) != 0;
    if (beep) MxGpioWrite(kBuzzerLine, 1);
    MxWriteMatrix(frame, len);
    if (beep) MxGpioWrite(kBuzzerLine, 0);
}

void QMxComm::CommitRoute(int n)
{
    MxCountCommit();
    SwitchState& s = m_switch;
    // nBeep is read once so that the buzzer is switched off whenever it was switched on.
    const bool beep = MxShared(g_mxConfig->nBeep) != 0;
    if (beep) MxGpioWrite(kBuzzerLine, 1);
    MxGpioWrite(kActivityLine, 1);

    char frame[MX_ROUTE_FRAME_BUFFER];
    const int len = MxBuildRouteFrame(frame, s.new_map, n);
    const int first = MxWriteMatrix(reinterpret_cast<unsigned char*>(frame), len);
    const int fd = m_fdMatrix;
    if (fd >= 1 && first != len) MxCountFrameRewrite();
    if (fd >= 1) {
        const int second = int(MxOsWrite(fd, frame, size_t(len)));
        RouteFrameWritten(first == len || second == len, first == len && second == len);
    }

    for (int j = 0; j < n; ++j) s.old_map[j] = s.new_map[j];
    SaveScene(0);

    if (beep) MxGpioWrite(kBuzzerLine, 0);
    MxGpioWrite(kActivityLine, 0);
}
