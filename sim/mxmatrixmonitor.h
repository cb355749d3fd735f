#pragma once
// Plays the matrix board: reads everything the unit writes to the matrix port and
// prints it frame by frame (see MxFrameDecoder).
#include "mxframedecoder.h"

#include <QObject>
#include <QByteArray>

class QSocketNotifier;

class MxMatrixMonitor : public QObject {
    Q_OBJECT
public:
    MxMatrixMonitor(int masterFd, QObject* parent = nullptr);
    // Printable form of raw bytes: text as is, CR/LF as \r \n, others as <hh>.
    static QByteArray Printable(const QByteArray& bytes);

signals:
    void BytesReceived(const QByteArray& bytes);

private:
    void OnReadable();
    int m_fd;
    QSocketNotifier* m_notifier;
    MxFrameDecoder m_decoder;
};
