#pragma once
// Caption page: names of scenes, inputs and outputs, one kind per tab, edited on the
// buttons with the touch keyboard and stored only by "Save".
#include <QWidget>

class MxNotice;
class QButtonGroup;
class QPushButton;
class QScrollArea;
class QMxKeyboard;

class QMxSetup : public QWidget {
    Q_OBJECT
public:
    enum { TabScene = 0, TabInput = 1, TabOutput = 2 };
    enum { ActDefault = 0, ActLoad = 1, ActSave = 2 };

    explicit QMxSetup(QWidget* parent);
    ~QMxSetup() override;

    // The "Save" button, governed by the status page's save lock.
    QPushButton* SaveButton() const;

    QMxKeyboard* Keyboard() const { return m_pKeyboard; }
    QButtonGroup* Captions() const { return m_grpCaption; }
    QButtonGroup* Labels() const { return m_grpLabel; }
    QButtonGroup* Tabs() const { return m_grpTab; }
    QButtonGroup* Actions() const { return m_grpAction; }
    QScrollArea* Scroll() const { return m_pScroll; }
    // The confirmation of the last action (empty once it went).
    QString Notice() const;

public slots:
    void OnLoadCaption();
    void OnCapPressed(int k);
    void OnCapSelectPressed(int tab);
    void OnCapActionPressed(int id);

private:
    // Count of captions of a tab and its array in the block; false for no tab.
    bool TabSlots(int tab, int* count, char (**captions)[32]) const;

    QMxKeyboard* m_pKeyboard = nullptr;
    QButtonGroup* m_grpCaption = nullptr;
    QButtonGroup* m_grpLabel = nullptr;
    QButtonGroup* m_grpTab = nullptr;
    QButtonGroup* m_grpAction = nullptr;
    QScrollArea* m_pScroll = nullptr;
    MxNotice* m_pNotice = nullptr;
};
