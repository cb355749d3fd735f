#pragma once
class MxApplication;
// Touch mode: style sheet, font, splash with its progress, main window, event loop.
// Returns the event loop's result.
int MxRunTouchMode(MxApplication& app);
