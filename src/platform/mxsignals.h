#pragma once
// A signal handled in the event loop of context's thread: the handler itself only
// writes a byte to a self-pipe; handler runs from the loop. One handler per signal.
#include <QObject>
#include <functional>

bool MxOnSignal(int signal, QObject* context, std::function<void()> handler);

// Catches signal from now on, before any Qt object exists (the first line of main):
// a signal that comes before MxOnSignal names its handler waits in the pipe and is
// handled then, instead of ending the process by its default action.
bool MxCatchSignal(int signal);
