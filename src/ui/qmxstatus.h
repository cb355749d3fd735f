#pragma once
// Status and settings page.
#include <QWidget>

class QMxStatus : public QWidget {
    Q_OBJECT
public:
    explicit QMxStatus(QWidget* parent = nullptr) : QWidget(parent) {}  // placeholder until the page lands
};
