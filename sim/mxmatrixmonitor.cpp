#include "mxmatrixmonitor.h"

#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

MxMatrixMonitor::MxMatrixMonitor(int masterFd, QObject* parent)
    : QObject(parent), m_fd(masterFd), m_notifier(new QSocketNotifier(masterFd, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &MxMatrixMonitor::OnReadable);
}

QByteArray MxMatrixMonitor::Printable(const QByteArray& bytes)
{
    QByteArray out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c >= 0x20 && c < 0x7F) out += char(c);
        else out += "<" + QByteArray::number(c, 16).rightJustified(2, '0') + ">";
    }
    return out;
}

void MxMatrixMonitor::OnReadable()
{
    char buf[4096];
    ssize_t n = read(m_fd, buf, sizeof buf);
    if (n <= 0) return;
    QByteArray bytes(buf, int(n));
    std::printf("matrix< %s\n", Printable(bytes).constData());
    std::fflush(stdout);
    emit BytesReceived(bytes);
}
