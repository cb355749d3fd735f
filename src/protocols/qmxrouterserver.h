#pragma once
// Router protocol endpoint (TCP 9990).
#include <QObject>

class QMxRouterServer : public QObject {
    Q_OBJECT
public:
    explicit QMxRouterServer(QObject* parent = nullptr) : QObject(parent) {}  // placeholder until the endpoint lands
};
