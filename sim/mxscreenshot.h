#pragma once
// Pictures of the unit's window on request: the unit saves its window to
// <board root>/tmp/screen.png on SIGUSR1; this asks for one, waits for the file and
// copies it where the person wants it. Requests come from a timer (--screenshot
// with --after), from SIGUSR1 sent to mxsim, or from Enter typed on mxsim's terminal.
#include <QObject>
#include <QString>

class QSocketNotifier;

class MxScreenshot : public QObject {
    Q_OBJECT
public:
    // boardRoot: the root the unit runs in; target: where pictures go (empty: they
    // stay at <board root>/tmp/screen.png).
    MxScreenshot(const QString& boardRoot, const QString& target, QObject* parent = nullptr);

    void SetUnit(qint64 pid) { m_pid = pid; }
    // Takes requests from SIGUSR1 and, when standard input is a terminal, from Enter.
    void ListenForRequests();

public slots:
    void Request();
    // The unit printed "t0": it takes requests from now on (a signal before it has
    // caught SIGUSR1 would end it). A request made earlier is sent now.
    void UnitReady();

signals:
    // path: the saved picture, or empty when the unit saved none in time.
    void Done(const QString& path);

private:
    void Poll();

    QString m_source;
    QString m_target;
    qint64 m_pid = 0;
    int m_polls = -1;  // -1: no request pending
    bool m_ready = false;
    bool m_waiting = false;  // a request made before the unit was ready
};
