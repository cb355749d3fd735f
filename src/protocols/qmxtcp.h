#pragma once
// Text commands and EB90 relay over TCP port 5000, on all IPv4 addresses, for any
// number of clients. Each read is handled by itself; replies go to the connection
// the command came from.
#include <QObject>
#include <QTcpServer>

class QMxTcp : public QObject {
    Q_OBJECT
public:
    explicit QMxTcp(QObject* parent = nullptr);

    // Replies waiting for a client that does not read beyond this stop the reading
    // of its commands until it catches up, so such a client cannot grow the unit.
    static constexpr qint64 kReplyBacklog = 1 << 20;
    static constexpr qint64 kReadBuffer = 64 * 1024;

private slots:
    void onNewConnection();
    void onReadyRead();
    void onBytesWritten();

private:
    void Handle(class QTcpSocket* socket);
    static void Reply(QTcpSocket* socket, const char* data, int size);

    QTcpServer m_server;
};
