#include "qmxudp.h"
#include "mxnethandler.h"

#include <QUdpSocket>

QMxUdp::QMxUdp(QObject* parent) : QObject(parent)
{
    for (int i = 0; i < kSockets; ++i) {
        m_sockets[i] = new QUdpSocket(this);
        m_sockets[i]->bind(QHostAddress::AnyIPv4, quint16(kFirstPort + i));  // a taken port stays silent
        connect(m_sockets[i], &QUdpSocket::readyRead, this, &QMxUdp::readPendingDatagrams);
    }
}

// Serves the socket that raised the signal (all eight when called directly). A
// socket emptied from another socket's signal would go deaf: QUdpSocket keeps a
// readyRead that found nothing to read as "pending" and stays silent after it.
void QMxUdp::readPendingDatagrams()
{
    QUdpSocket* raised = qobject_cast<QUdpSocket*>(sender());
    for (QUdpSocket* socket : m_sockets) {
        if (raised && socket != raised) continue;
        while (socket->hasPendingDatagrams()) {
            // Room for the largest datagram, so no separate size query per datagram.
            static char d[65536 + 1];
            QHostAddress sender;
            quint16 port = 0;
            qint64 n = socket->readDatagram(d, 65536, &sender, &port);
            if (n < 0) break;
            d[n] = '\0';
            MxNetHandle(d, int(n), [socket, &sender, port](const char* data, int size) {
                socket->writeDatagram(data, size, sender, port);
                socket->flush();
            });
        }
    }
}
