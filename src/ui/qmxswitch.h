#pragma once
// The switch page: input buttons, output buttons, the five whole-matrix actions and,
// for small matrices, the routing diagram between the two grids. Tap an input, then
// the outputs to connect or disconnect; the buttons follow anRouteMap every 200 ms.
#include <QWidget>

class QButtonGroup;
class QLabel;
class QMxWidget;
class QScrollArea;

class QMxSwitch : public QWidget {
    Q_OBJECT
public:
    explicit QMxSwitch(QWidget* parent);
    ~QMxSwitch() override;

    // The layout band of the page for n ports.
    struct Band {
        int columns;
        int buttonWidth;
        int buttonHeight;
        bool view;  // the diagram sits between the grids
    };
    static Band BandFor(int n);

    QButtonGroup* InputGroup() const { return m_pInputs; }
    QButtonGroup* OutputGroup() const { return m_pOutputs; }
    QButtonGroup* ActionGroup() const { return m_pActions; }
    QMxWidget* MatrixView() const { return m_pView; }
    // What the line above the actions says about the selected input.
    QString SelectedCaption() const;

public slots:
    void OnLoadCaption();
    void OnInputPressed(int);
    void OnOutputPressed(int output);
    void OnActionPressed(int id);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QScrollArea* BuildGrid(QButtonGroup* group, int count, const Band& band);
    void ShowSelectedCaption();
    // The output buttons and the diagram from the live map and the selection.
    void Refresh();

    QButtonGroup* m_pInputs = nullptr;
    QButtonGroup* m_pOutputs = nullptr;
    QButtonGroup* m_pActions = nullptr;
    QMxWidget* m_pView = nullptr;
    QLabel* m_pSelected = nullptr;
    int m_nButtons = 0;  // ports the page was built with
};
