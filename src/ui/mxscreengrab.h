#pragma once
class QWidget;
// On SIGUSR1 the unit saves a picture of its window to <board root>/tmp/screen.png
// (written to a temporary name first, so a reader never sees half a file).
//
// The signal is caught from the first line of main (MxCatchGrabSignal, no Qt
// needed), so a request while the unit starts never ends it; requests are read once
// the application exists (MxGrabOnSignal). One that comes before the window is
// answered once MxGrabWindow names it; when the unit will have no window (front
// panel, no screen) MxGrabNoWindow says why and every request is refused in one line.
void MxCatchGrabSignal();
void MxGrabOnSignal();
void MxGrabWindow(QWidget* window);
void MxGrabNoWindow(const char* why);

// The picture of window with every direct child in full, even where a child
// reaches past a window smaller than the 1024 x 600 the pages are laid out for.
bool MxSaveWindowPicture(QWidget* window, const char* path);
