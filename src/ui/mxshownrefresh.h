#pragma once
// A page's refresh that runs only while the page is shown. A hidden page's
// refresh does nothing, but every timer event still wakes the GUI thread; so the
// refresh stops when the page hides, and on showing the page refreshes at once.
//
// Without a wake descriptor the page refreshes every interval. With one (readable
// when what the page shows has changed, such as the map watch of the pass loop)
// the page refreshes when it becomes readable, at most once an interval, and an
// idle unit's GUI thread does not wake for the page at all.

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

class QSocketNotifier;
class QWidget;

class MxShownRefresh : public QObject {
public:
    // Watches page, which refreshes in its timerEvent (the timer id not examined).
    // wakeFd, if not -1, is drained here and must outlive this object.
    MxShownRefresh(QWidget* page, int intervalMs, int wakeFd = -1);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void Start(bool refreshNow);
    void Stop();
    void Changed();
    void Refresh();

    QWidget* m_page;
    int m_interval;
    int m_timer = 0;
    int m_wakeFd;
    QSocketNotifier* m_notifier = nullptr;
    QBasicTimer m_delay;   // a change that came within an interval of the last refresh
    QElapsedTimer m_last;  // since the last refresh, with a wake descriptor
};
