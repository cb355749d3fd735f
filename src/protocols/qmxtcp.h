#pragma once
// Text commands and EB90 relay over TCP port 5000.
#include <QObject>

class QMxTcp : public QObject {
    Q_OBJECT
public:
    explicit QMxTcp(QObject* parent = nullptr) : QObject(parent) {}  // placeholder until the server lands
};
