#include "qmxtcp.h"
#include "mxnethandler.h"

#include <QTcpSocket>
#include <cerrno>
#include <sys/socket.h>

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
    MxNetHandle(d.data(), d.size(), [socket](const char* data, int size) { Reply(socket, data, size); });
}

// One reply, on its way at once. While nothing is queued in the socket it goes
// straight to the descriptor (one send, as a flush would do, without the socket's
// buffering per reply); what the kernel does not take is queued behind it.
void QMxTcp::Reply(QTcpSocket* socket, const char* data, int size)
{
    if (socket->state() != QAbstractSocket::ConnectedState) return;  // gone with replies pending
    if (socket->bytesToWrite() == 0) {
        ssize_t n = ::send(int(socket->socketDescriptor()), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == size) return;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // the peer is gone
        if (n > 0) {
            data += n;
            size -= int(n);
        }
    }
    socket->write(data, size);
    socket->flush();
}
