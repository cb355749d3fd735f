#pragma once
// The help viewer of the status page: full-page pictures ./help/<language>/<n>.png,
// paged with "<<" and ">>"; the last page is the one whose next file is missing.
#include <QWidget>

class QButtonGroup;

class QMxHelp : public QWidget {
    Q_OBJECT
public:
    explicit QMxHelp(QWidget* parent);

    // Shows the viewer on the page shown last (page 1 the first time).
    void show();

    int Page() const { return m_nPage; }
    QWidget* Picture() const { return m_pPicture; }
    QButtonGroup* Actions() const { return m_grpAction; }

    // The picture file of page n in the block's language folder.
    static QString PagePath(int n);

public slots:
    void OnActionPressed(int id);

private:
    void ShowPage();

    QButtonGroup* m_grpAction = nullptr;
    QWidget* m_pPicture = nullptr;
    int m_nPage = 1;
};
