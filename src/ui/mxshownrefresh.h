#pragma once
// A page's refresh timer that runs only while the page is shown. A hidden page's
// refresh does nothing, but every timer event still wakes the GUI thread; so the
// timer stops when the page hides, and on showing the page refreshes at once and
// the timer starts again.

#include <QObject>

class QWidget;

class MxShownRefresh : public QObject {
public:
    // Watches page, which refreshes in its timerEvent (the timer id not examined).
    MxShownRefresh(QWidget* page, int intervalMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Start(bool refreshNow);
    void Stop();

    QWidget* m_page;
    int m_interval;
    int m_timer = 0;
};
