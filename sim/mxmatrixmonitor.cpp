/*
 * Reads the matrix port's master whenever the notifier fires, prints the decoded lines and hands
 * the raw bytes on by signal.
 */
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
    return MxFrameDecoder::Printable(bytes);
}

void MxMatrixMonitor::OnReadable()
{
    char buf[4096];
    ssize_t n = read(m_fd, buf, sizeof buf);
    if (n <= 0) return;
    QByteArray bytes(buf, int(n));
    QStringList lines = m_decoder.Feed(bytes);
    lines << m_decoder.Flush();
    for (const QString& line : lines) std::printf("matrix< %s\n", line.toLatin1().constData());
    std::fflush(stdout);
    // Sent after printing and with the bytes as read, so a receiver gets chunks of up to 4096
    // bytes, not frames.
    emit BytesReceived(bytes);
}
