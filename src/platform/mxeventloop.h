#pragma once
// A small epoll event loop for one thread: descriptors with a handler each, timers
// on the monotonic clock, and work posted from other threads. A wake-up costs one
// epoll_wait whatever the number of descriptors watched, so idle connections cost
// nothing per event.
//
// Everything but Post and Quit is called on the loop's own thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class MxEventLoop {
public:
    // Something the loop watches. OnEvents gets the epoll event bits.
    class Watcher {
    public:
        virtual ~Watcher() = default;
        virtual void OnEvents(uint32_t events) = 0;
    };

    MxEventLoop();
    ~MxEventLoop();
    MxEventLoop(const MxEventLoop&) = delete;
    MxEventLoop& operator=(const MxEventLoop&) = delete;

    bool ok() const { return m_epoll >= 0 && m_wake >= 0; }

    // Level-triggered interest in events (EPOLLIN, EPOLLOUT) of fd.
    bool Watch(int fd, uint32_t events, Watcher* w);
    void Change(int fd, uint32_t events, Watcher* w);
    void Unwatch(int fd);
    // w is deleted once the events already taken for it are done with: no handler
    // runs for it after this call.
    void Retire(Watcher* w);

    // Runs fn once, ms milliseconds from now. Returns an id for Cancel (0 once the
    // loop is being destroyed, when nothing more runs).
    uint64_t After(uint32_t ms, std::function<void()> fn);
    void Cancel(uint64_t id);

    // Any thread: fn runs on the loop's thread soon, in the order posted.
    void Post(std::function<void()> fn);
    // Any thread: Run returns after the current round.
    void Quit();

    void Run();
    // One round: waits at most maxWaitMs (-1: until something is due) for events,
    // then handles them, posted work and due timers.
    void RunOnce(int maxWaitMs);

    // Microseconds of the monotonic clock.
    static uint64_t NowUs();

private:
    void RunTimers();
    void DeleteRetired();
    void RunPosted();
    int TimeoutMs() const;

    int m_epoll = -1;
    int m_wake = -1;
    bool m_quit = false;
    bool m_closing = false;  // being destroyed: no more timers

    struct WakeWatcher;
    WakeWatcher* m_wakeWatcher = nullptr;

    // Timers by (deadline in us, id), so equal deadlines run in the order they were set.
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> m_timers;
    std::map<uint64_t, uint64_t> m_timerDeadline;  // id -> deadline
    uint64_t m_nextTimer = 1;

    std::vector<Watcher*> m_retired;

    std::mutex m_postLock;
    std::vector<std::function<void()>> m_posted;
    bool m_quitAsked = false;  // under m_postLock
};
