/*
 * Follows a growing record file by polling it every 20 ms and prints each complete "number value"
 * line with the line's name.
 */
#include "mxgpiomonitor.h"
#include "platform/mxboardfacts.h"

#include <QFile>
#include <QTimer>
#include <cstdio>

MxGpioMonitor::MxGpioMonitor(const QString& recordPath, QObject* parent) : QObject(parent), m_path(recordPath)
{
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MxGpioMonitor::Poll);
    timer->start(20);
}

const char* MxGpioMonitor::LineName(int line)
{
    return MxGpioLineName(line);
}

void MxGpioMonitor::Poll()
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) return;
    // A file shorter than the last position was truncated or replaced, so reading restarts at its
    // beginning.
    if (f.size() < m_offset) m_offset = 0;
    f.seek(m_offset);
    QByteArray data = f.readAll();
    m_offset += data.size();
    // An unfinished last line waits here for the next poll.
    m_partial += data;
    int nl;
    while ((nl = m_partial.indexOf('\n')) >= 0) {
        QByteArray line = m_partial.left(nl);
        m_partial.remove(0, nl + 1);
        QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2) continue;
        int gpio = parts[0].toInt();
        std::printf("gpio   %d (%s) = %s\n", gpio, LineName(gpio), parts[1].constData());
    }
    std::fflush(stdout);
}
