#pragma once
// Status and settings page: network addresses, brightness, sleep time and buzzer,
// the save lock of the touch interface, Default/Load/Save of the settings, the help
// viewer, the unit's name as router clients and the web interface show it, and a
// status line (uptime, board temperature, control-port baud rate).
#include <QWidget>

class QButtonGroup;
class QLabel;
class QPushButton;
class MxNotice;
class QMxHelp;
class QMxKeyboard;
class Ui_QMxStatus;

class QMxStatus : public QWidget {
    Q_OBJECT
public:
    enum { ActUnlock = 0, ActLock = 1, ActDefault = 2, ActLoad = 3, ActSave = 4, ActHelp = 5 };

    explicit QMxStatus(QWidget* parent);
    ~QMxStatus() override;

    QPushButton* SaveButton() const;
    QMxHelp* Help() const { return m_pHelp; }
    QMxKeyboard* Keyboard() const { return m_pKeyboard; }

    // Writes the status line from the block and the temperature file (the page's
    // one-second tick does this while the page is shown).
    void UpdateStatusLine();
    // Shows the device name as router clients get it (setup.ini, read again on the
    // same tick, so a rename from a router client shows within a second).
    void UpdateName();

    // The save lock in words, and the last message of the page (empty once it timed out).
    QString LockText() const;
    QString Message() const;

public slots:
    void OnLoadConfig();
    void OnEthPressed(int id);
    void OnBlPressed(int id);
    void OnSleepPressed(int id);
    void OnBeepPressed(int id);
    void OnActPressed(int id);
    void onEnter(QString text);
    void onCancel();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Enables or disables the three buttons that write stored data: the scene
    // page's "save >>", the caption page's "Save" and this page's "Save".
    void SetSaveButtonsEnabled(bool enabled);
    // Clicks the button of value in group (its slot stores the value again); for a
    // value without a button, shows none chosen and returns false.
    static bool ClickSetting(QButtonGroup* group, int value);
    // The lock line and the message line, under "Display/Sound".
    void BuildMessageLines();
    // Shows text in the message line for a few seconds; warnings in red, longer.
    void ShowMessage(const QString& text, bool warning);
    // The first address button whose text is no address, or -1.
    int FirstBadAddress() const;
    QString NotAnAddress(int i) const;

    QMxHelp* m_pHelp = nullptr;
    QMxKeyboard* m_pKeyboard = nullptr;
    QButtonGroup* m_grpEth = nullptr;
    QButtonGroup* m_grpBl = nullptr;
    QButtonGroup* m_grpSleep = nullptr;
    QButtonGroup* m_grpBeep = nullptr;
    QButtonGroup* m_grpAct = nullptr;
    Ui_QMxStatus* ui = nullptr;
    QLabel* m_labLock = nullptr;
    QLabel* m_labName = nullptr;
    MxNotice* m_pMessage = nullptr;
    int m_nEditing = -1;  // address button of the open address entry
};
