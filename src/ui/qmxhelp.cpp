/*
 * Shows numbered help pictures one at a time as the background of a child widget. The three
 * buttons turn back, turn forward or hide the viewer, and the page number outlives hiding, so the
 * next show() returns to the same picture.
 */
#include "qmxhelp.h"
#include "core/mxfolder.h"
#include "core/mxconfig.h"

#include <QButtonGroup>
#include <QFile>
#include <QPushButton>

QMxHelp::QMxHelp(QWidget* parent) : QWidget(parent)
{
    hide();
    setGeometry(0, 0, 1024, 505);
    m_grpAction = new QButtonGroup(this);
    m_pPicture = new QWidget(this);
    m_pPicture->setGeometry(0, 0, 1024, 505);
    m_pPicture->setStyleSheet("background-color: #ffffff;");

    const char* const texts[3] = {"<<", ">>", "Return"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(texts[i], this);
        b->setGeometry(765 + 85 * i, 420, 75, 70);
        b->setFocusPolicy(Qt::NoFocus);
        m_grpAction->addButton(b, i);
    }
    connect(m_grpAction, &QButtonGroup::idClicked, this, &QMxHelp::OnActionPressed);
}

QString QMxHelp::PagePath(int n)
{
    const QString language = MxFolderName(g_mxConfig->acLanguage, sizeof g_mxConfig->acLanguage, "en");
    return QString("./help/%1/%2.png").arg(language).arg(n);
}

// Hides QWidget::show, which is not virtual: a call through a QWidget pointer would neither raise
// the viewer nor reload the picture.
void QMxHelp::show()
{
    QWidget::show();
    raise();
    ShowPage();
}

void QMxHelp::ShowPage()
{
    m_pPicture->setStyleSheet(
        QString("background-color: #ffffff; background-image: url(%1);").arg(PagePath(m_nPage)));
}

void QMxHelp::OnActionPressed(int id)
{
    switch (id) {
    case 0:
        if (m_nPage >= 2) {
            --m_nPage;
            ShowPage();
        }
        break;
    case 1:
        // The next file is looked up at each press, so the number of pages is stored nowhere.
        if (QFile::exists(PagePath(m_nPage + 1))) {
            ++m_nPage;
            ShowPage();
        }
        break;
    case 2:
        hide();
        break;
    default:
        break;
    }
}
