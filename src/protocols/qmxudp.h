#pragma once
// Text commands and EB90 relay over UDP ports 4000 to 4007.
#include <QObject>

class QMxUdp : public QObject {
    Q_OBJECT
public:
    explicit QMxUdp(QObject* parent = nullptr) : QObject(parent) {}  // placeholder until the endpoint lands
};
