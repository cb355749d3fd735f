#pragma once
// SIGINT and SIGTERM end the Qt event loop (through a self-pipe), so that the
// process leaves through its normal exit path: the communication object is
// destroyed and the IPC objects are removed.
void MxQuitOnSignals();
