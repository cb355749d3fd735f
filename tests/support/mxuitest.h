#pragma once
// Fixture of the touch-page tests (tests/ui and tests/ui2): the real communication
// object (owner of the shared block, in the test's own IPC namespace) under a fresh
// board root, the application object with the unit's style sheet and font, the
// picture set of the build as working directory, and taps and typing as an
// operator does them.
#include "core/qmxcomm.h"
#include "mxtestunit.h"
#include "ui/mxapplication.h"
#include "ui/mxuistyle.h"
#include "ui/qmxkeyboard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QLineEdit>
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

// A touch on a button: press and release inside it.
inline void MxTap(QAbstractButton* b)
{
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
}

// Types text on the keyboard key by key (each character must be on a key of the
// set shown), then optionally a function key.
inline void MxType(QMxKeyboard* kb, const QString& text)
{
    for (QChar c : text) {
        QAbstractButton* key = nullptr;
        for (int i = 0; i < 46 && !key; ++i)
            if (kb->Keys()->button(i)->text() == QString(c)) key = kb->Keys()->button(i);
        QVERIFY2(key, qPrintable(QString("no key shows '%1'").arg(c)));
        MxTap(key);
    }
}

inline void MxTapKey(QMxKeyboard* kb, int id)
{
    MxTap(kb->Keys()->button(id));
}
