#include "qmxtcp.h"
#include "mxnethandler.h"

#include <QTcpSocket>

QMxTcp::QMxTcp(QObject* parent) : QObject(parent)
{
    m_server.listen(QHostAddress::AnyIPv4, 5000);  // a taken port leaves the server silent
    connect(&m_server, &QTcpServer::newConnection, this, &QMxTcp::onNewConnection);
}

void QMxTcp::onNewConnection()
{
    if (!m_server.hasPendingConnections()) return;
    QTcpSocket* socket = m_server.nextPendingConnection();
    // One write per reply: without this, the second of two replies to one segment
    // waits for the client's delayed acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(kReadBuffer);
    connect(socket, &QTcpSocket::readyRead, this, &QMxTcp::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void QMxTcp::onReadyRead()
{
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket) Handle(socket);
}

// A client whose replies pile up is read again once they drained.
void QMxTcp::onBytesWritten()
{
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket || socket->bytesToWrite() > kReplyBacklog) return;
    disconnect(socket, &QTcpSocket::bytesWritten, this, &QMxTcp::onBytesWritten);
    Handle(socket);
}

void QMxTcp::Handle(QTcpSocket* socket)
{
    if (socket->bytesToWrite() > kReplyBacklog) {
        connect(socket, &QTcpSocket::bytesWritten, this, &QMxTcp::onBytesWritten, Qt::UniqueConnection);
        return;
    }
    if (socket->bytesAvailable() == 0) return;
    QByteArray d = socket->readAll();
    MxNetHandle(d, [socket](const char* data, int size) {
        if (socket->state() != QAbstractSocket::ConnectedState) return;  // gone with replies pending
        socket->write(data, size);
        socket->flush();
    });
}
