// The network endpoints exist in both operating modes: touch screen and front panel.
#include "mxtestunit.h"
#include "mxwire.h"

#include <QtTest>

class TestModes : public QObject {
    Q_OBJECT

private slots:
    void endpointsInBothModes_data()
    {
        QTest::addColumn<int>("keypad");
        QTest::newRow("touch") << 0;
        QTest::newRow("front panel") << 1;
    }

    void endpointsInBothModes()
    {
        QFETCH(int, keypad);
        MxTestUnit unit;
        unit.SetSetup({"system/port=16", "system/keypad=" + QString::number(keypad), "system/baudrate=115200"});
        QVERIFY(unit.Start());
        unit.Block()->nPort = 16;
        for (MxWire::Kind k : {MxWire::Tcp, MxWire::Udp, MxWire::Control0}) {
            MxWire w(unit, k, 4007);
            QVERIFY2(w.ok(), MxWire::Name(k));
            w.Send("9x2.9?.");
            QCOMPARE(w.Read(7), QByteArray("OK.9x2."));
            MxMapSet(unit.Block()->anRouteMap, 1, 0);
        }
        // The setting that chooses the mode (keypad above 0 with at most 40 ports).
        QCOMPARE(unit.Block()->nKeypad, keypad);
        QCOMPARE(unit.Stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestModes)
#include "tst_modes.moc"
