#pragma once
// The scene page: a grid of scene buttons between two routing diagrams, the live
// routing on the left and the selected scene's stored routing on the right.
// "<< load" recalls the selected scene, "save >>" stores the live routing into it.
#include <QWidget>

class MxNotice;
class QButtonGroup;
class QMxWidget;
class QPushButton;

class QMxScene : public QWidget {
    Q_OBJECT
public:
    explicit QMxScene(QWidget* parent);
    ~QMxScene() override;

    QButtonGroup* SceneGroup() const { return m_pScenes; }
    QButtonGroup* ActionGroup() const { return m_pActions; }
    QMxWidget* LiveView() const { return m_pLive; }
    QMxWidget* SceneView() const { return m_pScene; }
    // "save >>", governed by the save lock of the status page.
    QPushButton* SaveButton() const;
    // The confirmation shown after a save or load (empty once it went).
    QString Notice() const;

public slots:
    void OnLoadCaption();
    void OnScenePressed(int);
    void OnSceneActionPressed(int id);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QString SceneDone(int scene, const char* what) const;

    QButtonGroup* m_pScenes = nullptr;
    QButtonGroup* m_pActions = nullptr;
    QMxWidget* m_pLive = nullptr;
    QMxWidget* m_pScene = nullptr;
    MxNotice* m_pNotice = nullptr;
    int m_nButtons = 0;  // scenes the page was built with
};
