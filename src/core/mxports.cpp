// Serial ports that went away: a device missing at start, or a line whose other
// side hung up (on a PC, a pseudo-terminal closed and made again). The pass loop
// opens such a port again once a second and carries on with it when it answers.
#include "qmxcomm.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxos.h"
#include "mxstore.h"
#include "platform/mxserial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* const kPortPaths[3] = {MX_PATH_CONTROL0, MX_PATH_CONTROL1, MX_PATH_MATRIX};
constexpr uint32_t kReopenMs = 1000;

// True when a freshly opened port already reports a hang-up (still the old line).
bool HungUp(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return MxOsPoll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace

void MxSayCantOpen(const char* boardPath)
{
    std::printf("can't open file %s\n", MxBoardPath(boardPath).c_str());
    std::fflush(stdout);
}

int QMxComm::OpenPort(int i, bool atStart)
{
    MxSerialStep failed = MxSerialStep::None;
    const std::string path = MxBoardPath(kPortPaths[i]);
    const int fd = MxSerialOpen(path.c_str(), i < 2 ? m_nControlBaud : MX_MATRIX_BAUDRATE, kMxControlLine, &failed);
    if (fd >= 0 || m_portLost[i]) return fd;
    // Said once, until the port works again.
    m_portLost[i] = true;
    if (failed == MxSerialStep::Open) {
        if (atStart) MxSayCantOpen(kPortPaths[i]);
        TellPortFailed(i, "cannot be opened");
    } else {
        const std::string why = std::string("cannot be set up: ") + MxSerialStepName(failed) + " failed (" +
                                std::strerror(errno) + ")";
        std::printf("can't set up %s: %s failed (%s)\n", path.c_str(), MxSerialStepName(failed), std::strerror(errno));
        std::fflush(stdout);
        TellPortFailed(i, why.c_str());
    }
    return fd;
}

void QMxComm::TellPortFailed(int i, const char* what)
{
    if (MxEventListener* l = Events()) l->PortFailed(kPortPaths[i], what);
}

void QMxComm::MxListenForEvents(MxEventListener* l)
{
    m_events.store(l, std::memory_order_release);
    MxStoreTellFailures(l);
    for (int i = 0; i < 3; ++i)
        if (m_portLost[i]) TellPortFailed(i, "cannot be opened");
}

void QMxComm::PortLost(int i)
{
    if (m_portLost[i]) return;
    m_portLost[i] = true;
    std::printf("%s hung up\n", MxBoardPath(kPortPaths[i]).c_str());
    std::fflush(stdout);
    TellPortFailed(i, "hung up");
}

void QMxComm::PortFailed(int i, int err)
{
    if (m_portLost[i]) return;
    m_portLost[i] = true;
    std::printf("read error on %s: %s\n", MxBoardPath(kPortPaths[i]).c_str(), std::strerror(err));
    std::fflush(stdout);
    TellPortFailed(i, (std::string("read error: ") + std::strerror(err)).c_str());
}

void QMxComm::ReopenLostPorts()
{
    const uint32_t now = GetTickCount();
    if (int32_t(now - m_nextReopen) < 0) return;
    m_nextReopen = now + kReopenMs;
    ReattachQueues();
    for (int i = 0; i < 3; ++i) {
        if (!m_portLost[i] || (i < 2 && m_nControlBaud == -1)) continue;
        const int fd = OpenPort(i, false);
        if (fd <= 0) continue;
        if (HungUp(fd)) {
            MxOsClose(fd);
            continue;
        }
        // An open descriptor keeps its number (dup2 swaps the line under it), so a
        // frame another thread is writing goes to the old or the new line, never to
        // a closed or reused descriptor.
        std::atomic<int>& slot = i == 0 ? m_fdCtl0 : m_fdCtl1;
        const int old = i < 2 ? slot.load() : m_fdMatrix.load();
        if (old >= 0) {
            MxOsReplace(old, fd);
            MxOsClose(fd);
        } else if (i < 2) {
            slot = fd;
        } else {
            m_fdMatrix = fd;
        }
        m_portLost[i] = false;
        m_hungUntil[i] = 0;
        if (i == 2) m_switch.resend = true;
        std::printf("opened %s again\n", MxBoardPath(kPortPaths[i]).c_str());
        std::fflush(stdout);
    }
}
