#pragma once
// A signal handled in the event loop of context's thread: the handler itself only
// writes a byte to a self-pipe; handler runs from the loop. One handler per signal.
#include <QObject>
#include <functional>

bool MxOnSignal(int signal, QObject* context, std::function<void()> handler);
