#pragma once
// Small helpers for driving the touch pages as an operator would.
#include "ui/qmxkeyboard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <QTest>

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
