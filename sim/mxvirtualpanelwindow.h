#pragma once
// The window of the virtual front panel: the LCD enlarged, the keypad board's keys
// with their indicators, the mode and LCD power lamps, and an infra-red entry line.
#include <QWidget>

class MxVirtualPanel;
class QAbstractButton;
class QLabel;
class QLineEdit;

class MxVirtualPanelWindow : public QWidget {
    Q_OBJECT
public:
    MxVirtualPanelWindow(MxVirtualPanel& panel, int scale);

private:
    void Refresh();
    void SavePicture();

    MxVirtualPanel& m_panel;
    int m_scale;
    QLabel* m_lcd;
    QLabel* m_lamps;
    QLineEdit* m_ir;
    QAbstractButton* m_keys[128] = {};
};
