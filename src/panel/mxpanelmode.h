#pragma once
class QGuiApplication;
// Front-panel mode: nSleep forced to 4, LCD start picture in a splash, panel threads
// started, event loop. Returns the event loop's result.
int MxRunPanelMode(QGuiApplication& app);
