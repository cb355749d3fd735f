/*
 * Runs one thread's epoll loop in rounds: wait for events, call their handlers, delete retired
 * watchers, run posted work, then run due timers. The timers and the retired list belong to the
 * loop's thread and take no lock; the posted list and the quit request are shared under m_postLock
 * and announced through an eventfd that epoll watches like any other descriptor. A watcher is
 * retired rather than deleted because events already fetched in the round may still point at it.
 */
#include "mxeventloop.h"
#include "mxos.h"

#include <algorithm>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// One read takes the eventfd's count back to zero, however many writes came before it. Without the
// read the level-triggered descriptor would stay ready and the loop would spin.
struct MxEventLoop::WakeWatcher : MxEventLoop::Watcher {
    explicit WakeWatcher(int fd) : fd(fd) {}
    void OnEvents(uint32_t) override
    {
        uint64_t v;
        if (read(fd, &v, sizeof v) < 0) {}
    }
    int fd;
};

MxEventLoop::MxEventLoop()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // With either descriptor missing, ok() stays false and Run returns at once; the destructor
    // still closes the one that opened.
    if (m_epoll < 0 || m_wake < 0) return;
    m_wakeWatcher = new WakeWatcher(m_wake);
    Watch(m_wake, EPOLLIN, m_wakeWatcher);
}

MxEventLoop::~MxEventLoop()
{
    // A timer's work may own objects whose destructors cancel or set timers.
    m_closing = true;
    while (!m_timers.empty()) {
        // Both maps are emptied before the callbacks die at the end of this block, so a destructor
        // that calls Cancel finds nothing instead of changing a map being torn down.
        auto timers = std::move(m_timers);
        m_timers.clear();
        m_timerDeadline.clear();
    }
    DeleteRetired();
    delete m_wakeWatcher;
    if (m_wake >= 0) close(m_wake);
    if (m_epoll >= 0) close(m_epoll);
}

uint64_t MxEventLoop::NowUs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec / 1000);
}

bool MxEventLoop::Watch(int fd, uint32_t events, Watcher* w)
{
    struct epoll_event ev = {};
    ev.events = events;
    ev.data.ptr = w;
    return epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void MxEventLoop::Change(int fd, uint32_t events, Watcher* w)
{
    struct epoll_event ev = {};
    ev.events = events;
    ev.data.ptr = w;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
}

void MxEventLoop::Unwatch(int fd)
{
    struct epoll_event ev = {};
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);
}

// The epoll registration stays as it is, so the descriptor must be unwatched before the round
// ends, or epoll would hand out a deleted pointer. A watcher listed twice would be deleted twice.
void MxEventLoop::Retire(Watcher* w)
{
    if (std::find(m_retired.begin(), m_retired.end(), w) == m_retired.end()) m_retired.push_back(w);
}

uint64_t MxEventLoop::After(uint32_t ms, std::function<void()> fn)
{
    if (m_closing) return 0;
    const uint64_t id = m_nextTimer++;
    const uint64_t at = NowUs() + uint64_t(ms) * 1000;
    m_timers.emplace(std::make_pair(at, id), std::move(fn));
    m_timerDeadline.emplace(id, at);
    return id;
}

// An id that has run, was cancelled or is 0 is not found and is ignored. The deadline rebuilds the
// key of m_timers, so both maps must change together.
void MxEventLoop::Cancel(uint64_t id)
{
    auto it = m_timerDeadline.find(id);
    if (it == m_timerDeadline.end()) return;
    m_timers.erase(std::make_pair(it->second, id));
    m_timerDeadline.erase(it);
}

namespace {
// The loop whose events this thread is handling: work it posts to itself then runs
// in the same round, after the events, with no wake-up of its own.
thread_local const MxEventLoop* t_handling = nullptr;
} // namespace

void MxEventLoop::Post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(m_postLock);
        m_posted.push_back(std::move(fn));
    }
    // Work posted by a timer or by other posted work does not leave here: this round's list is
    // already taken, so the write must end the next wait.
    if (t_handling == this) return;
    uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) < 0) {}
}

void MxEventLoop::Quit()
{
    {
        std::lock_guard<std::mutex> lock(m_postLock);
        m_quitAsked = true;
    }
    uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) < 0) {}
}

int MxEventLoop::TimeoutMs() const
{
    if (m_timers.empty()) return -1;
    const uint64_t now = NowUs();
    // A timer 1500 us away gives (1500 + 999) / 1000 = 2 ms. A wait cut short by the 60000 cap
    // just ends in a round with no timer due.
    const uint64_t next = m_timers.begin()->first.first;
    // Rounded up: a timer never runs early.
    return next <= now ? 0 : int(std::min<uint64_t>((next - now + 999) / 1000, 60000));
}

void MxEventLoop::RunTimers()
{
    const uint64_t now = NowUs();
    // Only the timers due now: one set by a handler for 0 ms runs next round.
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
        auto it = m_timers.begin();
        // The callback is moved out and both entries are erased before it runs, so it may set or
        // cancel timers, its own id included.
        std::function<void()> fn = std::move(it->second);
        m_timerDeadline.erase(it->first.second);
        m_timers.erase(it);
        fn();
    }
}

void MxEventLoop::RunPosted()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(m_postLock);
        // The list is swapped out under the lock and run outside it, because fn may call Post,
        // which takes the same non-recursive mutex.
        work.swap(m_posted);
        if (m_quitAsked) m_quit = true;
    }
    for (auto& fn : work) fn();
}

void MxEventLoop::Run()
{
    if (!ok()) return;
    while (!m_quit) RunOnce(-1);
}

void MxEventLoop::RunOnce(int maxWaitMs)
{
    constexpr int kBatch = 64;
    struct epoll_event events[kBatch];
    int wait = TimeoutMs();
    // With a timer due in 80 ms and maxWaitMs 20 the wait is 20, and so it is with no timer (-1).
    if (maxWaitMs >= 0 && (wait < 0 || wait > maxWaitMs)) wait = maxWaitMs;
    // A failed wait gives -1: no handler runs, but posted work and timers still do.
    const int n = epoll_wait(m_epoll, events, kBatch, wait);
    // The round's replies go out before the threads it wakes run.
    MxOsWakeHold();
    t_handling = this;
    for (int k = 0; k < n; ++k) {
        auto* w = static_cast<Watcher*>(events[k].data.ptr);
        if (std::find(m_retired.begin(), m_retired.end(), w) != m_retired.end()) continue;
        w->OnEvents(events[k].events);
    }
    t_handling = nullptr;
    DeleteRetired();
    RunPosted();
    RunTimers();
    DeleteRetired();
    MxOsWakeRelease();
}

void MxEventLoop::DeleteRetired()
{
    // A destructor may retire more.
    while (!m_retired.empty()) {
        std::vector<Watcher*> gone;
        gone.swap(m_retired);
        for (Watcher* w : gone) delete w;
    }
}
