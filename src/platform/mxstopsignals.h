#pragma once
// How the board's helper programs (mxweb, mxbridge) stop: SIGTERM, SIGINT and SIGHUP
// are blocked before any thread starts, so that every thread inherits the mask and
// only the one that asks takes them (by sigwait or a signalfd); SIGPIPE is ignored,
// so a peer that left costs a write its EPIPE, not the process.
#include <csignal>

// Blocks the stop signals in the calling thread and ignores SIGPIPE; the set of
// stop signals. Call first in main, before any thread exists.
sigset_t MxBlockStopSignals();

// Waits until one of stops arrives.
void MxAwaitStop(const sigset_t& stops);
