#pragma once
// Failures on demand in the running binary. When a board root is set (a PC, a test;
// never the board), SIGUSR2 makes the unit, in its main thread:
//   1. print the report of the faults armed so far (MxFaultReport) and disarm them;
//   2. arm the faults listed in <board root>/tmp/faults (MxFaultArmText), if any;
//   3. print "faults <n>: <k> armed" (n counts the signals from 1), or
//      "faults <n>: <line> cannot be read".
// So a test writes the file, signals, waits for that line, acts, and signals again
// to learn how many calls its faults saw and failed.
void MxFaultsOnSignal();

// The same file read once at start, before anything else ("faults 0: <k> armed"),
// for failures of the start itself (the shared block, the ports).
void MxFaultsAtStart();
