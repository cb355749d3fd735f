#pragma once
// The application object: event loop and idle sleep of the display.
#include <QApplication>

class MxApplication : public QApplication {
    Q_OBJECT
public:
    MxApplication(int& argc, char** argv) : QApplication(argc, argv) {}  // placeholder until the shell lands
};
