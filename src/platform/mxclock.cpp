/*
 * Supplies the time and the sleeps from the monotonic clock or from a test counter. Every call
 * looks at g_testClock anew, so switching takes effect from the next call. While it is set, sleeps
 * add to g_testMs instead of blocking.
 */
#include "mxclock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

std::atomic<bool> g_testClock{false};
std::atomic<uint64_t> g_testMs{0};

uint64_t MonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void SleepNs(uint64_t ns)
{
    struct timespec ts = {time_t(ns / 1000000000u), long(ns % 1000000000u)};
    // nanosleep writes the time left back into ts, so a sleep cut short by a signal resumes with
    // the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

} // namespace

uint64_t MxClockMs()
{
    if (g_testClock.load(std::memory_order_acquire)) return g_testMs.load(std::memory_order_acquire);
    return MonotonicMs();
}

void MxSleepMs(unsigned ms)
{
    if (g_testClock.load(std::memory_order_acquire)) {
        g_testMs.fetch_add(ms, std::memory_order_acq_rel);
        return;
    }
    SleepNs(uint64_t(ms) * 1000000u);
}

void MxSleepUs(unsigned us)
{
    if (g_testClock.load(std::memory_order_acquire)) {
        // Whole milliseconds only: a sub-millisecond wait does not move the clock.
        if (us >= 1000) g_testMs.fetch_add(us / 1000, std::memory_order_acq_rel);
        return;
    }
    SleepNs(uint64_t(us) * 1000u);
}

void MxTestClockStart(uint64_t startMs)
{
    // The time is stored before the flag, so a thread that sees the flag set also sees the start
    // time.
    g_testMs.store(startMs, std::memory_order_release);
    g_testClock.store(true, std::memory_order_release);
}

void MxTestClockAdvance(uint64_t ms)
{
    g_testMs.fetch_add(ms, std::memory_order_acq_rel);
}

void MxTestClockStop()
{
    g_testClock.store(false, std::memory_order_release);
}

bool MxTestClockRunning()
{
    return g_testClock.load(std::memory_order_acquire);
}
