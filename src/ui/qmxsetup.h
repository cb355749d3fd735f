#pragma once
// Caption page.
#include <QWidget>
class QPushButton;

class QMxSetup : public QWidget {
    Q_OBJECT
public:
    explicit QMxSetup(QWidget* parent = nullptr) : QWidget(parent) {}  // placeholder until the page lands
    QPushButton* SaveButton() const { return nullptr; }
};
