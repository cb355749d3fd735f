// The front panel's changes in the real unit's event log: a keypad key's with way
// in panel and the keypad's device, an infra-red command's with way in remote and
// the receiver's device.
#include "mxpanelrig.h"

#include "events/mxeventring.h"

#include <QtTest>

namespace {

// The route record that changed output (from 1) to input (from 1), waited for on disk.
bool Recorded(MxTestUnit& unit, int output, int input, MxEvent* out)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        MxEventRing ring(unit.Path("/home/app/data/"), MxEventRing::kDefaultBytes);
        for (const MxEvent& e : ring.Load()) {
            if (e.kind != MxEventKind::Route) continue;
            for (const MxEventRoute& r : e.routes)
                if (r.output == output && r.after == input) {
                    *out = e;
                    return true;
                }
        }
        QThread::msleep(20);
    }
    return false;
}

} // namespace

class TstEventPanel : public QObject {
    Q_OBJECT
private slots:
    void keypadAndRemote()
    {
        MxPanelRig rig;
        QVERIFY(rig.Start({"system/port=8", "system/scene=10"}));
        MxTestUnit& unit = rig.Unit();

        // Input 2, then output 3 on: from the keypad.
        rig.Key(2);
        QVERIFY(rig.WaitText("02>"));
        rig.Key(53);
        MxEvent e;
        QVERIFY(Recorded(unit, 3, 2, &e));
        QCOMPARE(QString(MxEventWayName(e.way)), QString("panel"));
        QCOMPARE(QString::fromStdString(e.peer), QString("/dev/ttymxc1"));

        // Input 3, then output 5 on: from the remote.
        rig.Ir("3X");
        QVERIFY(rig.WaitText("03>"));
        rig.Ir("5N");
        QVERIFY(Recorded(unit, 5, 3, &e));
        QCOMPARE(QString(MxEventWayName(e.way)), QString("remote"));
        QCOMPARE(QString::fromStdString(e.peer), QString("/dev/ttymxc0"));

        // A keypad key after the remote's is the keypad's again.
        rig.Key(4);
        QVERIFY(rig.WaitText("04>"));
        rig.Key(57);
        QVERIFY(Recorded(unit, 7, 4, &e));
        QCOMPARE(QString(MxEventWayName(e.way)), QString("panel"));
        QCOMPARE(unit.Stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TstEventPanel)
#include "tst_eventpanel.moc"
