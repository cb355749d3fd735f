#pragma once
class MxApplication;
// Touch mode: style sheet, font, splash with its progress, main window, event loop.
// Without a screen (no frame buffer) only the event loop, after one line that says so.
// Returns the event loop's result.
int MxRunTouchMode(MxApplication& app);
