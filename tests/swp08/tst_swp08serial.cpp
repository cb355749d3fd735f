// A control port named by swp08/serial speaks SW-P-08 on its pseudo-terminal, as the
// unit's communication thread reads it, through the endpoint of the network thread:
// requests answered on the line, its connects told to TCP clients and theirs to it,
// while the other control port keeps the text commands.
#include "swp08client.h"

#include "core/qmxcomm.h"
#include "events/mxeventring.h"
#include "protocols/mxnetwork.h"
#include "protocols/mxserialprotocol.h"
#include "protocols/mxswp08serial.h"
#include "mxtestunit.h"

#include <QtTest>

class TestSwp08Serial : public QObject {
    Q_OBJECT
private slots:
    void setting_data();
    void setting();
    void controlPortSpeaksSwp08();
    void realUnitLine();
};

void TestSwp08Serial::setting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("port");
    QTest::newRow("control port 0") << "/dev/ttymxc3" << 0;
    QTest::newRow("control port 1") << " /dev/ttymxc4 " << 1;
    QTest::newRow("missing: off") << "" << -1;
    QTest::newRow("another device: off") << "/dev/ttymxc2" << -1;
    QTest::newRow("a number: off") << "1" << -1;
}

void TestSwp08Serial::setting()
{
    QFETCH(QString, value);
    QFETCH(int, port);
    MxTestComm t;
    MxWriteIni(t.Path("/home/app/config/setup.ini"),
               value.isEmpty() ? QStringList{"system/port=4"} : QStringList{"system/port=4", "swp08/serial=" + value});
    QVERIFY(t.Start(false));
    QCOMPARE(MxSwp08SerialSetting(), port);
}

void TestSwp08Serial::controlPortSpeaksSwp08()
{
    MxTestComm t;
    MxWriteIni(t.Path("/home/app/config/setup.ini"), {"system/port=16", "swp08/serial=/dev/ttymxc3"});
    QMxComm* comm = t.Start(false);
    QVERIFY(comm);
    MxSerialProtocol text(*comm);
    MxSwp08Ports ports(text, MxSwp08SerialSetting());
    comm->MxServeControlPorts(&ports);
    for (int j = 0; j < 16; ++j) MxMapSet(g_mxConfig->anRouteMap, j, uint16_t(j));
    comm->start();
    MxNetwork net(*comm);
    net.ServeSerial(&ports);
    net.Start();

    Swp08Client line, tcp;
    line.Use(t.Board().Master(MxSimRoot::Control0));
    // Text is no command here: skipped, unanswered, as the answer after it shows.
    line.Send("3x4.");
    line.Send(Hex("10 02 01 00 00 04 04 F7 10 03"));
    QCOMPARE(HexOf(line.NextBytes(13)), HexOf(Hex("10 06 10 02 03 00 00 04 04 05 F0 10 03")));

    QVERIFY(tcp.Connect());
    line.Send(Framed(Hex("02 00 00 07 09")));
    const QByteArray connected = Framed(Hex("04 00 00 07 09"));
    QCOMPARE(HexOf(line.NextBytes(2 + connected.size())), HexOf(Hex("10 06") + connected));
    QCOMPARE(HexOf(tcp.Next()), HexOf(connected));
    QCOMPARE(MxMapGet(g_mxConfig->anRouteMap, 7), uint16_t(9));

    tcp.Send(Framed(Hex("02 00 00 02 0A")));
    QCOMPARE(HexOf(tcp.NextBytes(2 + 11)), HexOf(Hex("10 06") + Framed(Hex("04 00 00 02 0A"))));
    QCOMPARE(HexOf(line.Next()), HexOf(Framed(Hex("04 00 00 02 0A"))));

    // The other control port: text commands, and its change reaches the SW-P-08 line.
    const int other = t.Board().Master(MxSimRoot::Control1);
    MxWriteAll(other, "3x4.");
    QCOMPARE(MxReadUntil(other, "OK.", 20000), QByteArray("OK."));
    QCOMPARE(HexOf(line.Next()), HexOf(Framed(Hex("04 00 00 03 02"))));
    QCOMPARE(HexOf(tcp.Next()), HexOf(Framed(Hex("04 00 00 03 02"))));
    net.Stop();
}

// The unit as installed: swp08/serial set, its line is told of changes before it
// sent anything, answers on the line, and its connects are recorded as SW-P-08
// changes from that device.
void TestSwp08Serial::realUnitLine()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=16", "swp08/serial=/dev/ttymxc4"});
    QVERIFY(unit.Start());
    Swp08Client line;
    line.Use(unit.Control(1));

    // Output 12 given input 9 by a text command on the other control port.
    QVERIFY(MxMapGet(unit.Block()->anRouteMap, 11) != 8);
    MxWriteAll(unit.Control(0), "9x12.");
    QCOMPARE(MxReadUntil(unit.Control(0), "OK.", 20000), QByteArray("OK."));
    QCOMPARE(HexOf(line.Next()), HexOf(Framed(Hex("04 00 00 0B 08"))));

    line.Send(Framed(Hex("01 00 00 0B")));
    QCOMPARE(HexOf(line.NextBytes(2 + 11)), HexOf(Hex("10 06") + Framed(Hex("03 00 00 0B 08"))));

    const int before = MxMapGet(unit.Block()->anRouteMap, 6) + 1;
    line.Send(Framed(Hex("02 00 00 06 0A")));
    QCOMPARE(HexOf(line.NextBytes(2 + 11)), HexOf(Hex("10 06") + Framed(Hex("04 00 00 06 0A"))));
    QCOMPARE(MxMapGet(unit.Block()->anRouteMap, 6), uint16_t(10));

    const std::vector<MxEventRoute> want{{7, before, 11}};
    bool found = false;
    QElapsedTimer t;
    t.start();
    while (!found && t.elapsed() < 15000) {
        MxEventRing ring(unit.Path("/home/app/data/"), MxEventRing::kDefaultBytes);
        for (const MxEvent& e : ring.Load())
            found = found || (e.kind == MxEventKind::Route && e.routes == want && e.way == MxEventWay::Swp08 &&
                              e.peer == "/dev/ttymxc4");
        if (!found) QThread::msleep(20);
    }
    QVERIFY(found);
    QCOMPARE(unit.Stop(), 0);
}

QTEST_GUILESS_MAIN(TestSwp08Serial)
#include "tst_swp08serial.moc"
