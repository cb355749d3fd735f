#pragma once
// Text commands and EB90 relay over UDP ports 4000 to 4007, on all IPv4 addresses.
// Each datagram is handled by itself; every reply is one datagram to the sender,
// from the socket that received the command.
#include <QObject>

class QUdpSocket;

class QMxUdp : public QObject {
    Q_OBJECT
public:
    explicit QMxUdp(QObject* parent = nullptr);

    static constexpr int kFirstPort = 4000;
    static constexpr int kSockets = 8;

private slots:
    void readPendingDatagrams();

private:
    QUdpSocket* m_sockets[kSockets];
};
