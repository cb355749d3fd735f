#pragma once
// The application object: runs the event loop and puts the display to sleep after
// the idle time of nSleep; the next pointer event wakes it and is swallowed, so the
// tap that wakes the display presses nothing.
#include <QApplication>

class MxApplication : public QApplication {
    Q_OBJECT
public:
    MxApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // False when the platform has no screen (linuxfb without a frame buffer): a
    // window or splash shown then would abort the process.
    static bool HasScreen();

    // The body of the one-second tick (public so that tests can drive it).
    void IdleTick();

    int IdleCount() const { return m_nIdle; }
    bool Asleep() const { return m_bAsleep; }

signals:
    // The display went dark (true) or was woken by a touch (false).
    void SleepChanged(bool asleep);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int m_nIdle = 0;
    bool m_bAsleep = false;
    int m_nTickTimer = 0;
};
