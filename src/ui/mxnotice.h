#pragma once
// A line of feedback on a page ("Scene 4 saved"): shown for a few seconds, then
// empty again. Nothing runs while no message is shown.
#include <QLabel>

class QTimer;

class MxNotice : public QLabel {
    Q_OBJECT
public:
    enum Kind { Confirmation, Warning, Busy };

    explicit MxNotice(QWidget* parent);

    // Shows text until ms have passed or the next Show; Busy stays until replaced.
    // The message is painted at once, so it is seen even when the caller then
    // blocks the event loop (a scene recall).
    void Show(const QString& text, Kind kind, int ms = 3000);
    void Clear();

private:
    QTimer* m_pTimer = nullptr;
};
