#include "mxtestaps.h"
#include "platform/mxboardroot.h"
#include "platform/mxsignals.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

int g_signals = 0;

void Say(const std::string& what)
{
    std::printf("taps %d: %s\n", g_signals, what.c_str());
    std::fflush(stdout);
}

// The shown window: the widest visible top-level one (the main window, not a
// notice over it).
QWidget* Window()
{
    QWidget* best = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (!best || w->width() > best->width())) best = w;
    return best;
}

// The deepest visible widget under p (in w's coordinates), the topmost child
// first. The window's own size is not looked at: the offscreen screen is smaller
// than the 1024 x 600 the pages are laid out for, and the panel is not.
QWidget* Under(QWidget* w, QPoint* p)
{
    const QObjectList& kids = w->children();
    for (int i = kids.size() - 1; i >= 0; --i) {
        auto* c = qobject_cast<QWidget*>(kids[i]);
        if (!c || c->isWindow() || !c->isVisible() || c->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
        if (!c->geometry().contains(*p)) continue;
        *p -= c->pos();
        return Under(c, p);
    }
    return w;
}

void Tap(QWidget* window, QPoint at)
{
    QPoint local = at;
    QWidget* target = Under(window, &local);
    const QPointF screen = window->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, local, at, screen, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The press may have hidden or removed the widget (a page change).
    local = at;
    target = Under(window, &local);
    QMouseEvent release(QEvent::MouseButtonRelease, local, at, screen, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void OnTaps()
{
    ++g_signals;
    // Read with the plain library: the taps file is no call of the unit's.
    std::ifstream in(MxBoardPath("/tmp/taps"));
    std::vector<QPoint> points;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int x = 0, y = 0;
        std::string more;
        if (!(words >> x >> y) || (words >> more)) {
            Say(line + " cannot be read");
            return;
        }
        points.emplace_back(x, y);
    }
    QWidget* window = Window();
    if (!window) {
        Say("no window");
        return;
    }
    for (const QPoint& p : points) {
        QPoint local = p;
        if (Under(window, &local) == window) {
            Say(std::to_string(p.x()) + " " + std::to_string(p.y()) + " hits nothing");
            return;
        }
        Tap(window, p);
    }
    Say(std::to_string(points.size()) + " delivered");
}

} // namespace

int MxTapSignal()
{
    return SIGRTMIN + 1;
}

void MxTapsOnSignal()
{
    if (MxBoardRoot().empty()) return;
    MxOnSignal(MxTapSignal(), qApp, OnTaps);
}
