#pragma once
// Taps on the touch screen on demand, for tests of the real binary. When a board
// root is set (a PC, a test; never the board), MxTapSignal() makes the unit, in its
// main thread, read <board root>/tmp/taps, lines "x y" (a point of the window, as
// the pages are laid out at 1024 x 600), and deliver each as a press and a release
// to the widget under that point, in order; then print "taps <n>: <k> delivered"
// (n counts the signals from 1), or "taps <n>: <line> cannot be read", "taps <n>:
// <x> <y> hits nothing" or "taps <n>: no window" with nothing (or nothing more)
// delivered. A tap is the touch screen's like any other: its changes are recorded
// with way in touch.
//
// Nothing here listens on the network; on the board the signal is not caught.
int MxTapSignal();
void MxTapsOnSignal();
