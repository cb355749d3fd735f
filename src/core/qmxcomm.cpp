// Construction, the 10 ms pass loop and the queue relay.
#include "qmxcomm.h"
#include "mxqueue.h"
#include "mxportprotocol.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxclock.h"
#include "platform/mxdevice.h"
#include "platform/mxfile.h"
#include "platform/mxos.h"

#include <QDebug>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/msg.h>

QMxComm* g_mxComm = nullptr;

namespace {

// A save opens at most four files at once (a file, its copy, the folder, the web
// text); the ports reopen one at a time.
constexpr int kReservedDescriptors = 8;

} // namespace
MxConfig* g_mxConfig = nullptr;

QMxComm::SwitchState::SwitchState()
{
    std::memset(old_map, 0, sizeof old_map);
    std::memset(new_map, 0, sizeof new_map);
    old_map[0] = MX_ROUTE_NONE;
    new_map[0] = MX_ROUTE_NONE;
}

QMxComm::QMxComm(bool owner)
    : m_bOwner(owner),
      m_relay([this](unsigned char* data, int len) { MxWriteMatrix(data, len); },
              [this] { return m_nReplyQueue >= 0; })
{
    m_fdGpio = MxDeviceOpen(MxBoardPath(MX_PATH_GPIO).c_str(), O_RDWR | O_APPEND);
    if (m_fdGpio < 0) MxSayCantOpen(MX_PATH_GPIO);
    m_fdWake = MxOsWakeCreate();
    m_fdMapWatch = MxOsWakeCreate();
    std::memset(m_toldMap, 0xFF, sizeof m_toldMap);

    void* block = owner ? MxShmCreate() : MxShmOpen();
    if (!block) {
        qDebug("shm error");
        return;
    }
    g_mxConfig = static_cast<MxConfig*>(block);
    if (!owner) return;

    // Descriptors for the stores and ports however many connections are open.
    MxOsKeepReserve(kReservedDescriptors);
    RemoveStaleTemps();
    LoadConfig();
    MxSetBacklight(MxBacklightLevel(MxShared(g_mxConfig->nBacklight)));
    LoadCaption();
    LoadScene();
    m_fdMatrix = OpenPort(2, true);

    const int32_t baud = MxShared(g_mxConfig->nBaudrate);
    if (baud == -1) return;
    m_nControlBaud = baud;
    m_fdCtl0 = OpenPort(0, true);
    m_fdCtl1 = OpenPort(1, true);
}

QMxComm::~QMxComm()
{
    m_bStop = true;
    MxWake();
    MxSleepMs(50);
    wait();
    (void)m_bStop.load(std::memory_order_acquire);
    m_stores.Flush(true);  // what waits lands before the block goes
    MxShmClose();
    if (m_bOwner) MxShmRemove();
    if (m_fdWake >= 0) MxOsClose(m_fdWake);
    if (m_fdMapWatch >= 0) MxOsClose(m_fdMapWatch);
    for (int fd : {m_fdCtl0.load(), m_fdCtl1.load(), m_fdMatrix.load()})
        if (fd >= 0) MxOsClose(fd);
    if (m_fdGpio >= 0) MxDeviceClose(m_fdGpio);
    if (g_mxComm == this) g_mxComm = nullptr;
}

// A save cut short by a kill leaves its temporary copy beside the file; the file
// itself is whole (old or new). The copies go before anything is loaded.
void QMxComm::RemoveStaleTemps()
{
    static const char* const kConfig[] = {"setup.ini", "caption.ini"};
    static const char* const kNet[] = {"eth0.conf", "eth1.conf"};
    static const char* const kData[] = {"scene", "splice"};
    static const char* const kWeb[] = {"splice"};
    const struct {
        const char* dir;
        const char* const* prefixes;
        int count;
    } places[] = {{"/home/app/config", kConfig, 2}, {"/etc", kNet, 2}, {"/home/app/data", kData, 2},
                  {"/home/www/splice", kWeb, 1}};
    int removed = 0;
    for (const auto& p : places) removed += MxFileRemoveStaleTemps(MxBoardPath(p.dir).c_str(), p.prefixes, p.count);
    if (removed > 0) {
        std::printf("removed %d unfinished temporary files\n", removed);
        std::fflush(stdout);
    }
}

void QMxComm::MxWake()
{
    MxOsWakeSignal(m_fdWake);
}

void QMxComm::MxMapChanged()
{
    MxWake();
    if (ChangeListener* l = m_changes.load(std::memory_order_acquire)) l->BlockChanged();
}

void QMxComm::MxRoutesChanged()
{
    // Pairs with the fence in MxDoSwitch: either this sees the hold-off over, or the
    // pass that ends it sees the new map.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint32_t until = m_commitHeldUntil.load(std::memory_order_relaxed);
    if (until == 0 || int32_t(GetTickCount() - until) >= 0) MxWake();
    if (ChangeListener* l = m_changes.load(std::memory_order_acquire)) l->BlockChanged();
}

void QMxComm::MxCaptionsChanged()
{
    if (ChangeListener* l = m_changes.load(std::memory_order_acquire)) l->BlockChanged();
}

void QMxComm::run()
{
    // On the monotonic clock: a step of the wall clock (an NTP correction at boot)
    // must not move the uptime.
    m_startMs = MxClockMs();
    // The uptime is first written half a second after the start, then about once a
    // second (every 1010 ms), by the clock rather than by counting passes, because
    // passes that wake early for input are shorter than 10 ms.
    m_nextUptime = GetTickCount() + 500;
    m_fdEpoll = MxOsEpollCreate();
    if (m_fdEpoll >= 0 && m_fdWake >= 0) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u32 = kWakeSlot;
        MxOsEpollCtl(m_fdEpoll, EPOLL_CTL_ADD, m_fdWake, &ev);
    }
    m_relay.Start(m_nCommandQueue);
    uint32_t passStart = GetTickCount();
    while (!m_bStop) {
        WaitForWork(passStart);
        if (m_bStop) break;
        passStart = GetTickCount();
        TellMapWatcher();
        if (!PassIsQuiet(passStart)) RunPass();
    }
    CommitBeforeStop();
    m_relay.Stop();
    m_nCommandQueue = m_relay.Queue();
    if (m_fdEpoll >= 0) MxOsClose(m_fdEpoll);
    m_fdEpoll = -1;
    for (bool& watched : m_inEpoll) watched = false;
    // Pairs with the acquire in the destructor: everything this thread did happens
    // before what the destructor does after wait().
    m_bStop.store(true, std::memory_order_release);
}

void QMxComm::WaitForWork(uint32_t passStart)
{
    const int ports[3] = {m_fdCtl0, m_fdCtl1, m_fdMatrix};
    const bool controlPolled = g_mxConfig && MxShared(g_mxConfig->nBaudrate) != -1;
    for (int i = 0; i < 3; ++i) m_mayRead[i] = true;
    for (;;) {
        const uint32_t now = GetTickCount();
        const uint32_t spent = now - passStart;
        if (spent >= 10 || m_bStop) return;
        if (m_fdEpoll < 0) {
            MxOsPoll(nullptr, 0, int(10 - spent));
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if (m_hungUntil[i] && int32_t(now - m_hungUntil[i]) >= 0) m_hungUntil[i] = 0;
            // A control port whose recall waits is not read meanwhile: not watched.
            const bool want = ports[i] >= 0 && (i == 2 || controlPolled) && !m_hungUntil[i] && !m_epollRefused[i] &&
                              (i == 2 || !m_recall[i].scene);
            if (want != m_inEpoll[i]) WatchPort(i, ports[i], want);
            if (m_inEpoll[i]) m_mayRead[i] = false;
        }
        struct epoll_event events[4];
        const int r = MxOsEpollWait(m_fdEpoll, events, 4, int(10 - spent));
        if (r <= 0) continue;
        bool input = false;
        for (int k = 0; k < r; ++k) {
            const uint32_t slot = events[k].data.u32;
            if (slot == kWakeSlot) {
                MxOsWakeDrain(m_fdWake);
                input = true;
            } else if (slot < 3 && (events[k].events & EPOLLIN) && !(events[k].events & (EPOLLHUP | EPOLLERR))) {
                m_mayRead[slot] = true;
                input = true;
            } else if (slot < 3) {
                m_mayRead[slot] = true;
                PortLost(int(slot));
                // A pseudo-terminal without its other side reports a hang-up (with
                // EPOLLIN, and reads give 0) on every wait; leave it out for a second
                // instead of spinning. It is still read on every pass. Leaving the set
                // also lets a line opened again under the same descriptor be added
                // afresh.
                m_hungUntil[slot] = GetTickCount() + 1000;
                if (!m_hungUntil[slot]) m_hungUntil[slot] = 1;
                if (m_inEpoll[slot]) WatchPort(int(slot), ports[slot], false);
            }
        }
        if (input) return;
    }
}

// The ports stay registered from pass to pass, so a quiet pass costs one wait, not
// a registration of every port.
void QMxComm::WatchPort(int slot, int fd, bool watch)
{
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u32 = uint32_t(slot);
    if (!watch) {
        MxOsEpollCtl(m_fdEpoll, EPOLL_CTL_DEL, fd, &ev);
        m_inEpoll[slot] = false;
    } else if (MxOsEpollCtl(m_fdEpoll, EPOLL_CTL_ADD, fd, &ev) == 0) {
        m_inEpoll[slot] = true;
    } else {
        m_epollRefused[slot] = true;  // not pollable (a regular file): read every pass
    }
}

void QMxComm::RunPass()
{
    if (!g_mxConfig) return;
    const uint32_t now = GetTickCount();
    if (int32_t(now - m_nextUptime) >= 0) {
        MxShare(g_mxConfig->nUptime, uint32_t((MxClockMs() - m_startMs) / 1000));
        m_nextUptime = now + 1010;
    }
    ReopenLostPorts();
    if (MxShared(g_mxConfig->nBaudrate) != -1) PollControlPorts();
    MxDoSwitch();
    if (m_nReplyQueue >= 0) RelayReplies();
    m_stores.Flush();
}

int QMxComm::MxMapWatchFd()
{
    m_mapWatched.store(m_fdMapWatch >= 0, std::memory_order_relaxed);
    MxWake();
    return m_fdMapWatch;
}

void QMxComm::TellMapWatcher()
{
    if (!g_mxConfig) return;
    const int n = MxPortCount();
    bool changed = false;
    for (int j = 0; j < n; ++j) {
        const uint16_t in = MxRouteGet(j);
        if (in == m_toldMap[j]) continue;
        m_toldMap[j] = in;
        changed = true;
    }
    if (!changed) return;
    if (m_mapWatched.load(std::memory_order_relaxed)) MxOsWakeSignal(m_fdMapWatch);
    // Another process may have written the map: the endpoints' pushes and the local
    // watch hear of it within a pass (a change made here was told already, and the
    // second telling finds nothing new to push).
    if (ChangeListener* l = m_changes.load(std::memory_order_acquire)) l->BlockChanged();
}

// Nearly every pass of an idle unit has nothing to do; this says so from a few
// flags and one comparison of the map, without the steps of a pass.
bool QMxComm::PassIsQuiet(uint32_t now) const
{
    if (!g_mxConfig) return true;
    if (int32_t(now - m_nextUptime) >= 0 || int32_t(now - m_nextReopen) >= 0) return false;
    if (MxShared(g_mxConfig->nBaudrate) != -1) {
        const int ports[2] = {m_fdCtl0, m_fdCtl1};
        for (int i = 0; i < 2; ++i) {
            const PortRecall& r = m_recall[i];
            if (r.scene || r.heldPos < r.heldLen || (ports[i] >= 0 && m_mayRead[i])) return false;
        }
    }
    if (m_fdMatrix >= 0 && m_mayRead[2]) return false;
    return !SwitchPending() && !m_stores.Waiting();
}

void QMxComm::MxFlushStores()
{
    m_stores.Flush();
}
void QMxComm::PollControlPorts()
{
    ServeControlPort(0);
    ServeControlPort(1);
}

void QMxComm::ServeControlPort(int i)
{
    PortRecall& r = m_recall[i];
    if (r.scene) {
        if (int32_t(GetTickCount() - r.due) < 0) {
            if (!NextIsRecall(i)) return;
            // A newer recall takes the waiting one's place: that one is over.
            if (m_ports) m_ports->RecallOver(i, i == 0 ? m_fdCtl0 : m_fdCtl1);
            r.scene = 0;
        } else {
            FinishRecall(i);
        }
    }
    FeedHeld(i);
    if (r.scene || r.heldPos < r.heldLen) return;
    const ssize_t n = ReadControlPort(i, r.held, sizeof r.held);
    if (n <= 0) return;
    r.heldLen = int(n);
    r.heldPos = 0;
    FeedHeld(i);
}

// The protocol gets every byte; a recall stops the feed after the byte that ended it.
// Without a protocol the bytes are read and dropped.
void QMxComm::FeedHeld(int i)
{
    PortRecall& r = m_recall[i];
    const int fd = i == 0 ? m_fdCtl0 : m_fdCtl1;
    while (r.heldPos < r.heldLen && !r.scene) {
        const unsigned char b = r.held[r.heldPos++];
        const int scene = m_ports ? m_ports->Feed(i, fd, b) : 0;
        if (scene > 0) {
            r.scene = scene;
            r.due = GetTickCount() + 1000;
        }
    }
    if (r.heldPos >= r.heldLen) r.heldPos = r.heldLen = 0;
}

// Whether the held bytes complete a recall next, with no frame or other command
// before it.
bool QMxComm::NextIsRecall(int i)
{
    const PortRecall& r = m_recall[i];
    return m_ports && r.heldPos < r.heldLen && m_ports->NextIsRecall(i, r.held + r.heldPos, r.heldLen - r.heldPos);
}

void QMxComm::FinishRecall(int i)
{
    const int scene = m_recall[i].scene;
    m_recall[i].scene = 0;
    LoadSplice(scene);
    if (m_ports) m_ports->RecallOver(i, i == 0 ? m_fdCtl0 : m_fdCtl1);
}

ssize_t QMxComm::ReadControlPort(int i, unsigned char* buf, size_t len)
{
    const int fd = i == 0 ? m_fdCtl0 : m_fdCtl1;
    if (fd < 0 || !m_mayRead[i]) return -1;
    const ssize_t n = MxOsRead(fd, buf, len);
    // Nothing there is not an error; anything else is said once and the port is
    // opened again like one that hung up.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) PortFailed(i, errno);
    return n;
}

void QMxComm::RelayReplies()
{
    MxQueueMessage msg;
    if (m_fdMatrix < 0 || !m_mayRead[2]) return;
    for (;;) {
        ssize_t n = MxOsRead(m_fdMatrix, msg.data, MX_MSG_DATA);
        if (n <= 0) break;
        msg.type = 1;
        msg.length = int32_t(n);
        MxOsMsgsnd(m_nReplyQueue, &msg, MX_MSG_BODY, IPC_NOWAIT);
    }
}
