#pragma once
// Fixture of the touch-page tests: the real communication object (owner of the
// shared block, in the test's own IPC namespace) under a fresh board root, the
// application object with the unit's style sheet and font, and the picture set of
// the build as working directory.
#include "core/qmxcomm.h"
#include "mxtestunit.h"
#include "ui/mxapplication.h"
#include "ui/mxuistyle.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QtTest>
#include <memory>

// Starts QMxComm (thread not running: the pages only write the block) and puts
// the counts a page is built from into the block.
inline std::unique_ptr<MxTestComm> MxUiStartComm(int ports, int scenes)
{
    std::unique_ptr<MxTestComm> comm(new MxTestComm());
    if (!comm->Start(false) || !g_mxConfig) qFatal("no shared block");
    g_mxConfig->nPort = ports;
    g_mxConfig->nScene = scenes;
    MxFieldSet(g_mxConfig->acImages, sizeof g_mxConfig->acImages, "default", 7);
    return comm;
}

inline void MxUiSetPorts(int ports) { g_mxConfig->nPort = ports; }

inline void MxUiClearRoutes()
{
    for (int o = 0; o < MX_MAP_ENTRIES; ++o) MxRouteSet(o, MX_ROUTE_NONE);
}

// A tap: press and release in the middle of the button, as a finger does.
inline void MxUiTap(QAbstractButton* b)
{
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

// The page timers run at 200 ms; a loaded machine gets ample slack.
constexpr int kMxUiRefreshWait = 3000;

#define MX_UI_TEST_MAIN(TestClass)                                   \
    int main(int argc, char** argv)                                  \
    {                                                                \
        QDir::setCurrent(MX_TEST_DATA_DIR);                          \
        MxApplication app(argc, argv);                               \
        app.setStyleSheet(MxStyleSheet());                           \
        app.setFont(MxApplicationFont());                            \
        TestClass test;                                              \
        return QTest::qExec(&test, argc, argv);                      \
    }
