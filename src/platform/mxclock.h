#pragma once
// The unit's clock and its sleeps. The real binary runs on the monotonic clock. A
// test may put a test clock in its place: time then stands still until the test
// advances it, and a sleep advances it by its length and returns at once, so the
// timing rules (hold-off, splice gap, recall pause, uptime) run exactly and fast.
// The test clock is meant for tests that drive the passes themselves, from one
// thread; the pass loop's own waits stay on real time.

#include <cstdint>

// Milliseconds of the monotonic clock (or of the test clock).
uint64_t MxClockMs();
// Sleeps (or advances the test clock).
void MxSleepMs(unsigned ms);
void MxSleepUs(unsigned us);

// Test clock: starts at startMs and stays there until advanced.
void MxTestClockStart(uint64_t startMs);
void MxTestClockAdvance(uint64_t ms);
void MxTestClockStop();
bool MxTestClockRunning();
