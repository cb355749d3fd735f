// The real unit with its event log off (log/size=0): changes by TCP 5000 and by a
// local request still reach the matrix board, but nothing is kept: no ring file,
// not even after the clean stop that writes everything waiting, "log" answers an
// empty log and "undo" says why it cannot be.
#include "mxwire.h"
#include "mxretry.h"
#include "mxtestunit.h"

#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"

#include <QDir>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string Ask(const std::string& line)
{
    std::string reply;
    MxLocalRequest(line, &reply, 5000);
    return reply;
}

// The route frame of four outputs on these inputs (from 1).
QByteArray Frame(std::initializer_list<int> inputs)
{
    QByteArray f = "F00C0000";
    for (int i : inputs) f += QByteArray::number(i - 1, 16).rightJustified(4, '0').toUpper();
    return f + "\r\n";
}

QStringList RingFiles(MxTestUnit& unit)
{
    return QDir(QString::fromStdString(unit.Path("/home/app/data"))).entryList({"events*"}, QDir::Files);
}

} // namespace

class TstEventOff : public QObject {
    Q_OBJECT

private slots:
    void offKeepsNothing()
    {
        MxTestUnit unit;
        unit.SetSetup({"system/port=4", "log/size=0"});
        QVERIFY(unit.Start());
        MxSetBoardRoot(unit.Board().Dir());

        QCOMPARE(Ask("salvo 1:2 2:2 3:2 4:2"), std::string("OK"));
        QVERIFY(MxReadUntil(unit.Matrix(), Frame({2, 2, 2, 2}), 10000).contains(Frame({2, 2, 2, 2})));
        const int tcp = MxWire::ConnectTcp(5000);
        QVERIFY(tcp >= 0);
        MxWriteAll(tcp, "3x3.");
        QCOMPARE(MxReadUntil(tcp, "OK.", 5000), QByteArray("OK."));
        QVERIFY(MxReadUntil(unit.Matrix(), Frame({2, 2, 3, 2}), 10000).contains(Frame({2, 2, 3, 2})));
        QCOMPARE(Ask("salvo 1:4 2:4"), std::string("OK"));
        QVERIFY(MxReadUntil(unit.Matrix(), Frame({4, 4, 3, 2}), 10000).contains(Frame({4, 4, 3, 2})));
        ::close(tcp);
        QCOMPARE(Ask("@web 192.0.2.7:51234/installer event login installer"), std::string("OK"));

        QCOMPARE(Ask("log 0"), std::string("OK 0"));
        QCOMPARE(Ask("log 0 500"), std::string("OK 0"));
        for (const char* seq : {"1", "2", "3"}) QCOMPARE(Ask(std::string("undo ") + seq), std::string("ERR the event log is off"));
        QCOMPARE(MxMapGet(unit.Block()->anRouteMap, 0), uint16_t(3));

        // A clean stop writes whatever waits: with the log on, the ring would hold
        // the start, the changes and the stop by now.
        QCOMPARE(unit.Stop(), 0);
        QCOMPARE(RingFiles(unit), QStringList());
        QVERIFY2(!unit.Output().contains("event log"), unit.Output().constData());
    }
};

QTEST_GUILESS_MAIN(TstEventOff)
#include "tst_eventoff.moc"
