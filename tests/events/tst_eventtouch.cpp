// A change made on the real unit's touch screen: an input and an output tapped on
// the switch page (through the unit's taps stand-in, where each button sits taken
// from the same page built here on the unit's block) reach the matrix board as one
// route frame and the event log as a route record with way in touch.
#include "mxuitest.h"

#include "events/mxevent.h"
#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"
#include "ui/mxtestaps.h"
#include "ui/qmxswitch.h"

#include <QFile>
#include <csignal>

namespace {

constexpr int kPorts = 8;
const QPoint kPageAt(0, 95);  // the switch page in the window

std::string Ask(const std::string& line)
{
    std::string reply;
    MxLocalRequest(line, &reply, 5000);
    return reply;
}

// The route frame of the map in the block with output (from 0) on input (from 0).
QByteArray FrameWith(const MxConfig* block, int output, int input)
{
    QByteArray f = "F00C0000";
    for (int o = 0; o < kPorts; ++o) {
        const int i = o == output ? input : MxMapGet(block->anRouteMap, o);
        f += i == MX_ROUTE_NONE ? QByteArray("FFFF") : QByteArray::number(i, 16).rightJustified(4, '0').toUpper();
    }
    return f + "\r\n";
}

// The records after seq in the unit's log.
std::vector<MxEvent> Since(uint64_t seq)
{
    std::vector<MxEvent> out;
    const std::string reply = Ask("log " + std::to_string(seq) + " 500");
    const size_t sp = reply.find(' ', 3);
    if (reply.rfind("OK ", 0) != 0 || sp == std::string::npos) return out;
    for (const QString& line : QString::fromStdString(reply.substr(sp + 1)).split('\t')) {
        MxEvent e;
        if (MxEventParse(line.toStdString(), &e)) out.push_back(e);
    }
    return out;
}

uint64_t Last()
{
    const std::string reply = Ask("log 0 1");
    return reply.rfind("OK ", 0) == 0 ? std::stoull(reply.substr(3)) : 0;
}

} // namespace

class TstEventTouch : public QObject {
    Q_OBJECT

    // Writes the taps file, signals, and waits for the unit's answer to this signal.
    static QByteArray TapOn(MxTestUnit& unit, const QList<QPoint>& points, int signal)
    {
        QFile f(QString::fromStdString(unit.Path("/tmp/taps")));
        if (!f.open(QIODevice::WriteOnly)) return "taps file not written";
        for (const QPoint& p : points) f.write(QByteArray::number(p.x()) + ' ' + QByteArray::number(p.y()) + '\n');
        f.close();
        ::kill(pid_t(unit.Pid()), MxTapSignal());
        const QByteArray tag = "taps " + QByteArray::number(signal) + ": ";
        QElapsedTimer t;
        t.start();
        while (!unit.Output().contains(tag) && t.elapsed() < 20000) QTest::qWait(20);
        const QByteArray out = unit.Output();
        const int at = out.indexOf(tag);
        return at < 0 ? QByteArray("no answer") : out.mid(at + tag.size(), out.indexOf('\n', at) - at - tag.size());
    }

private slots:
    void tapsRecordedAsTouch()
    {
        MxTestUnit unit;
        unit.SetSetup({QString("system/port=%1").arg(kPorts), "system/keypad=0"});
        QVERIFY(unit.Start());
        MxSetBoardRoot(unit.Board().Dir());
        QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("touch pages built"), 30000);

        g_mxConfig = unit.Block();
        std::unique_ptr<QMxSwitch> page(new QMxSwitch(nullptr));
        page->setFixedSize(1024, 505);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));  // laid out: its buttons are where the unit's are
        auto at = [&](QAbstractButton* b) { return b->mapTo(page.get(), b->rect().center()) + kPageAt; };

        // Output 5 off input 3 first, so that the tap connects it.
        QCOMPARE(Ask("salvo 5:1"), std::string("OK"));
        const uint64_t from = Last();
        const QByteArray frame = FrameWith(unit.Block(), 4, 2);
        QCOMPARE(TapOn(unit, {at(page->InputGroup()->button(2)), at(page->OutputGroup()->button(4))}, 1),
                 QByteArray("2 delivered"));
        QVERIFY(MxReadUntil(unit.Matrix(), frame, 10000).contains(frame));

        std::vector<MxEvent> records;
        QTRY_VERIFY_WITH_TIMEOUT(!(records = Since(from)).empty(), 10000);
        QCOMPARE(int(records.size()), 1);
        QCOMPARE(QString(MxEventKindName(records[0].kind)), QString("route"));
        QCOMPARE(QString(MxEventWayName(records[0].way)), QString("touch"));
        QCOMPARE(QString::fromStdString(records[0].peer), QString());
        QVERIFY(records[0].routes == (std::vector<MxEventRoute>{{5, 1, 3}}));

        // What the stand-in refuses, with nothing delivered.
        const uint64_t before = Last();
        QCOMPARE(TapOn(unit, {QPoint(5000, 5000)}, 2), QByteArray("5000 5000 hits nothing"));
        QFile bad(QString::fromStdString(unit.Path("/tmp/taps")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("12 x\n");
        bad.close();
        ::kill(pid_t(unit.Pid()), MxTapSignal());
        QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("taps 3: 12 x cannot be read"), 20000);
        QCOMPARE(Last(), before);

        page.reset();
        g_mxConfig = nullptr;
        QCOMPARE(unit.Stop(), 0);
    }
};

MX_UI_TEST_MAIN(TstEventTouch)
#include "tst_eventtouch.moc"
