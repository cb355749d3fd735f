#pragma once
class QWidget;
// On SIGUSR1 the unit saves a picture of window to <board root>/tmp/screen.png
// (written to a temporary name first, so a reader never sees half a file).
void MxGrabOnSignal(QWidget* window);

// The picture of window with every direct child in full, even where a child
// reaches past a window smaller than the 1024 x 600 the pages are laid out for.
bool MxSaveWindowPicture(QWidget* window, const char* path);
