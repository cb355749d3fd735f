#pragma once
// The one full-screen window: menu bar (logo and four menu buttons), a blue strip,
// and the page area where one of the four pages is shown. The pages are built one
// every 2 s after the window, so the window shows at once.
#include <QMainWindow>

class QButtonGroup;
class QLabel;
class QMxScene;
class QMxSetup;
class QMxStatus;
class QMxSwitch;
class QPushButton;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kPages = 4;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Builds the menu bar, the strip and the menu button group.
    void InitEarly();

    QMxSwitch* SwitchPage() const { return m_pSwitch; }
    QMxScene* ScenePage() const { return m_pScene; }
    QMxSetup* CaptionPage() const { return m_pCaption; }
    QMxStatus* StatusPage() const { return m_pStatus; }
    // Page index (menu button id) 0..3, or null while that page is not built.
    QWidget* Page(int index) const;
    QButtonGroup* MenuGroup() const { return m_pMenuGroup; }
    QPushButton* LogoButton() const { return m_pLogo; }
    // The page-building timer (0 once all pages exist).
    int PageTimer() const { return m_nPageTimer; }

public slots:
    void OnMenuPressed(int index);
    // Covers the window while the display sleeps.
    void ShowAsleep(bool asleep);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QWidget* m_pMenuBar = nullptr;
    QMxSwitch* m_pSwitch = nullptr;
    QMxScene* m_pScene = nullptr;
    QMxSetup* m_pCaption = nullptr;
    QMxStatus* m_pStatus = nullptr;
    QButtonGroup* m_pMenuGroup = nullptr;
    int m_nPageTimer = 0;
    Ui::MainWindow* ui = nullptr;
    QPushButton* m_pLogo = nullptr;
    QLabel* m_pAsleep = nullptr;
};
