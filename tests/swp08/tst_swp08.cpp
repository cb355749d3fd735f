// The SW-P-08 endpoint of the real mxswitch on 127.0.0.1:8910: the frames of the
// protocol's worked examples byte for byte, the framing rules (NAK, garbage, frames
// cut anywhere), our resends, and changes going both ways between SW-P-08 clients,
// router clients on 9990, the text commands and the matrix board.
#include "swp08client.h"
#include "../protocols/mxwire.h"
#include "../router/routerclient.h"
#include "mxpeerread.h"
#include "mxretry.h"
#include "mxtestunit.h"
#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>
#include <memory>
#include <poll.h>

namespace {

constexpr int kPorts = 160;
const QByteArray kAck("\x10\x06", 2);
const QByteArray kNak("\x10\x15", 2);

// The interrogate of dest 0 and its answer on the unit of these tests (dest 0 on
// source 0): sent after a case, its answer must be the next thing that comes, so
// nothing was sent in between.
const QByteArray kSentinel = Hex("10 02 01 00 00 00 04 FB 10 03");
const QByteArray kSentinelAnswer = Hex("10 06 10 02 03 00 00 00 00 05 F8 10 03");

// The route frame the matrix board gets for the block's live map.
QByteArray RouteFrame(MxConfig* b, int ports)
{
    QByteArray f = "F00C0000";
    for (int j = 0; j < ports; ++j) f += QByteArray::number(MxMapGet(b->anRouteMap, j), 16).rightJustified(4, '0').toUpper();
    return f + "\r\n";
}

// Reads what the matrix port holds now, so that what is read next was written after.
void DrainNow(int fd)
{
    char buf[65536];
    pollfd p = {fd, POLLIN, 0};
    while (MxPollRetry(&p, 1, 0) > 0 && (p.revents & POLLIN) && MxReadRetry(fd, buf, sizeof buf) > 0) {
    }
}

QByteArray Word(int n)
{
    QByteArray w;
    w += char(n >> 8);
    w += char(n & 0xFF);
    return w;
}

} // namespace

class TestSwp08 : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase() { m_unit.reset(); }
    // The route frames of earlier tests are read off, so that the port never fills.
    void init()
    {
        if (m_unit) DrainNow(m_unit->Matrix());
    }

    void workedExamples_data();
    void workedExamples();
    void framing_data();
    void framing();
    void framesCutAnywhere();
    void resends();
    void connectReachesTheBoardAndEveryClient();
    void changesMadeElsewhere_data();
    void changesMadeElsewhere();
    void routerLocksBindConnects();
    void tallyDump_data();
    void tallyDump();
    void names_data();
    void names();
    void salvoIsOneChange();
    void hostileInput();
    void portSetting_data();
    void portSetting();
    void configureSetsThePort();

private:
    MxTestUnit& Unit();
    void ExpectSentinel(Swp08Client& c);
    std::unique_ptr<MxTestUnit> m_unit;
};

// kPorts ports, every output j on input j but output 4 on input 130, and a few
// captions of every kind.
MxTestUnit& TestSwp08::Unit()
{
    if (!m_unit) {
        m_unit.reset(new MxTestUnit);
        m_unit->SetSetup({"system/port=" + QString::number(kPorts)});
        MxWriteIni(m_unit->Path("/home/app/config/caption.ini"),
                   {"caption/input1=Camera 1", QString::fromUtf8("caption/input2=Bühne"),
                    "caption/input3=" + QString(31, 'x'), "caption/output1=Monitor"});
        if (!m_unit->Start()) qFatal("the unit does not start: %s", m_unit->Output().constData());
        MxSetBoardRoot(m_unit->Board().Dir());  // for its local requests
        for (int j = 0; j < kPorts; ++j) MxMapSet(m_unit->Block()->anRouteMap, j, uint16_t(j == 4 ? 130 : j));
        // Past the change watch: what a client is told from here on is its own doing.
        Swp08Client probe;
        if (!probe.Connect()) qFatal("no SW-P-08 endpoint");
        probe.Send(Hex("10 02 01 00 00 04 04 F7 10 03"));
        const QByteArray answer = probe.NextBytes(13);
        if (answer != Hex("10 06 10 02 03 00 01 04 02 05 F1 10 03")) qFatal("dest 4 is not on 130 yet");
    }
    return *m_unit;
}

void TestSwp08::ExpectSentinel(Swp08Client& c)
{
    c.Send(kSentinel);
    QCOMPARE(HexOf(c.NextBytes(kSentinelAnswer.size())), HexOf(kSentinelAnswer));
}

// ---------------------------------------------------------------- messages

void TestSwp08::workedExamples_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    auto row = [](const char* name, const char* in, const char* out) { QTest::newRow(name) << Hex(in) << Hex(out); };
    row("interrogate dest 4 (on source 130)", "10 02 01 00 00 04 04 F7 10 03",
        "10 06 10 02 03 00 01 04 02 05 F1 10 03");
    row("connect dest 159 to source 16, stuffed", "10 02 02 00 10 10 1F 10 10 05 BA 10 03",
        "10 06 10 02 04 00 10 10 1F 10 10 05 B8 10 03");
    row("interrogate dest 16: a stuffed DLE before 03", "10 02 01 00 00 10 10 04 EB 10 03",
        "10 06 10 02 03 00 00 10 10 10 10 05 D8 10 03");
    row("implementation request", "10 02 61 01 9E 10 03",
        "10 06 10 02 62 0F 11 03 04 0B 17 62 6A 6B 7A 7B 7D 83 84 97 EA EB 01 02 0A 15 61 64 65 66 67 78 79 7C 81 82 95 "
        "E4 E6 23 2E 10 03");
    row("extended interrogate dest 4", "10 02 81 00 00 00 04 05 76 10 03",
        "10 06 10 02 83 00 00 00 04 00 82 00 08 EF 10 03");
    row("extended connect dest 5 to source 7", "10 02 82 00 00 00 05 00 07 07 6B 10 03",
        "10 06 10 02 84 00 00 00 05 00 07 00 08 68 10 03");
    row("extended interrogate dest 300: no such output", "10 02 81 00 00 01 2C 05 4D 10 03", "10 06");
    row("connect to source 200: no such input", "10 02 02 00 01 04 48 05 AC 10 03", "10 06");
    row("interrogate on level 1", "10 02 01 01 00 04 04 F6 10 03", "10 06");
    row("tally dump of level 1", "10 02 15 01 02 E8 10 03", "10 06");
    row("protect connect: not served", "10 02 0C 00 00 04 00 05 EB 10 03", "10 06");
    row("protect interrogate of a free output", "10 02 0A 00 00 04 04 EE 10 03",
        "10 06 10 02 0B 00 00 00 04 00 06 EB 10 03");
    row("go of a salvo with nothing stored", "10 02 79 00 05 03 7F 10 03", "10 06 10 02 7B 02 05 03 7B 10 03");
    row("salvo interrogate of an empty salvo", "10 02 7C 05 00 03 7C 10 03",
        "10 06 10 02 7D 00 00 00 00 05 00 02 08 74 10 03");
    row("invalid message: never answered in kind", "10 02 63 01 02 9A 10 03", "10 06");
}

void TestSwp08::workedExamples()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    Unit();
    Swp08Client c;
    QVERIFY(c.Connect());
    c.Send(in);
    QCOMPARE(HexOf(c.NextBytes(out.size())), HexOf(out));
    ExpectSentinel(c);
}

void TestSwp08::framing_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    const QByteArray ask = Hex("10 02 01 00 00 04 04 F7 10 03");
    const QByteArray told = Hex("10 06 10 02 03 00 01 04 02 05 F1 10 03");
    QTest::newRow("bad checksum") << Hex("10 02 01 00 00 04 04 F8 10 03") << kNak;
    QTest::newRow("count that lies") << Hex("10 02 01 00 00 04 05 F6 10 03") << kNak;
    QTest::newRow("empty frame") << Hex("10 02 10 03") << kNak;
    QTest::newRow("garbage before a frame") << Hex("FF 00 03 10 03 10 10 41") + ask << told;
    QTest::newRow("a new start drops the part before") << Hex("10 02 01 00 00") + ask << told;
    QTest::newRow("an ACK with nothing waiting") << kAck + ask << told;
    QTest::newRow("too long, then a good frame") << Hex("10 02") + QByteArray(700, 'A') + Hex("10 03") + ask
                                                 << kNak + told;
    // A client that never stuffs: dest 5 to source 16, the data DLE sent alone.
    QTest::newRow("unstuffed data DLE") << Hex("10 02 02 00 00 05 10 05 E4 10 03")
                                        << Hex("10 06 10 02 04 00 00 05 10 10 05 E2 10 03");
}

void TestSwp08::framing()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    Unit();
    Swp08Client c;
    QVERIFY(c.Connect());
    c.Send(in);
    QCOMPARE(HexOf(c.NextBytes(out.size())), HexOf(out));
    ExpectSentinel(c);
}

// Two frames (one with stuffing) cut at every byte, each part read by the unit
// before the next is sent, and the same byte by byte.
void TestSwp08::framesCutAnywhere()
{
    Unit();
    const QByteArray in = Hex("10 02 01 00 00 10 10 04 EB 10 03 10 02 01 00 00 04 04 F7 10 03");
    const QByteArray out = Hex("10 06 10 02 03 00 00 10 10 10 10 05 D8 10 03 10 06 10 02 03 00 01 04 02 05 F1 10 03");
    Swp08Client c;
    QVERIFY(c.Connect());
    for (int cut = 1; cut < in.size(); ++cut) {
        c.Send(in.left(cut));
        QVERIFY(MxPeerHasRead(c.Fd()));
        c.Send(in.mid(cut));
        QCOMPARE(HexOf(c.NextBytes(out.size())), HexOf(out));
    }
    for (char byte : in) {
        c.Send(QByteArray(1, byte));
        QVERIFY(MxPeerHasRead(c.Fd()));
    }
    QCOMPARE(HexOf(c.NextBytes(out.size())), HexOf(out));
    ExpectSentinel(c);
}

// A NAK brings our message again, five times at most; a second without an answer
// does too; and a message waiting for its ACK holds up nothing else.
void TestSwp08::resends()
{
    Unit();
    Swp08Client c;
    c.SetAcking(false);
    QVERIFY(c.Connect());
    const QByteArray tally = Hex("10 02 03 00 01 04 02 05 F1 10 03");
    c.Send(Hex("10 02 01 00 00 04 04 F7 10 03"));
    QCOMPARE(HexOf(c.NextBytes(kAck.size() + tally.size())), HexOf(kAck + tally));
    for (int i = 0; i < 5; ++i) {
        c.Send(kNak);
        QCOMPARE(HexOf(c.Next()), HexOf(tally));
    }
    c.Send(kNak);  // the sixth: given up, nothing comes before the next answer
    QElapsedTimer t;
    t.start();
    c.Send(kSentinel);
    QCOMPARE(HexOf(c.NextBytes(kSentinelAnswer.size())), HexOf(kSentinelAnswer));

    // Unanswered: while it waits, other requests are answered at once; a second
    // after each was sent, both come again, and nothing else does.
    QElapsedTimer other;
    other.start();
    const QByteArray tally1 = Hex("10 02 03 00 00 01 01 05 F6 10 03");
    c.Send(Hex("10 02 01 00 00 01 04 FA 10 03"));
    QCOMPARE(HexOf(c.NextBytes(kAck.size() + tally1.size())), HexOf(kAck + tally1));
    QVERIFY2(other.elapsed() < 900, "an answer waited for the ACK of an earlier message");
    QCOMPARE(HexOf(c.Next(5000)), HexOf(kSentinelAnswer.mid(2)));
    QVERIFY2(t.elapsed() >= 995, "resent before its second was up");
    QCOMPARE(HexOf(c.Next(5000)), HexOf(tally1));
    c.Send(kAck + kAck);
    c.SetAcking(true);
    ExpectSentinel(c);
}

// ---------------------------------------------------------------- changes

namespace {

// The unit's count of SW-P-08 messages taken, from its counters request.
long long Swp08Commands()
{
    std::string reply;
    if (!MxLocalRequest("counters", &reply, 5000)) return -1;
    const std::string key = "commands_total{way=\"swp08\"} ";
    const size_t at = reply.find(key);
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + key.size());
}

} // namespace

void TestSwp08::connectReachesTheBoardAndEveryClient()
{
    MxTestUnit& unit = Unit();
    Swp08Client a, b;
    RouterClient router;
    QVERIFY(a.Connect());
    QVERIFY(b.Connect());
    QVERIFY(router.Connect());
    QVERIFY(router.Prelude().endsWith("END PRELUDE:\n\n"));
    DrainNow(unit.Matrix());
    const long long counted = Swp08Commands();
    QVERIFY(counted >= 0);

    a.Send(Framed(Hex("02 00 00 07 09")));  // dest 7 to source 9
    const QByteArray connected = Framed(Hex("04 00 00 07 09"));
    QCOMPARE(HexOf(a.NextBytes(kAck.size() + connected.size())), HexOf(kAck + connected));
    QCOMPARE(HexOf(b.Next()), HexOf(connected));
    QCOMPARE(router.Next(), QByteArray("VIDEO OUTPUT ROUTING:\n7 9\n\n"));
    QCOMPARE(MxMapGet(unit.Block()->anRouteMap, 7), uint16_t(9));
    const QByteArray frame = RouteFrame(unit.Block(), kPorts);
    QVERIFY2(MxReadUntil(unit.Matrix(), frame, 10000).contains(frame), "the board never got the route");

    // Once more: a route the output has already is told to the requester alone.
    a.Send(Framed(Hex("02 00 00 07 09")));
    QCOMPARE(HexOf(a.NextBytes(kAck.size() + connected.size())), HexOf(kAck + connected));
    ExpectSentinel(b);
    // Two connects and the sentinel's request, counted as taken, before the answer.
    QCOMPARE(Swp08Commands(), counted + 3);
}

void TestSwp08::changesMadeElsewhere_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("router client on 9990") << "router";
    QTest::newRow("text command on TCP 5000") << "tcp";
    QTest::newRow("another process writes the block") << "block";
}

void TestSwp08::changesMadeElsewhere()
{
    QFETCH(QString, way);
    MxTestUnit& unit = Unit();
    Swp08Client a, b;
    QVERIFY(a.Connect());
    QVERIFY(b.Connect());
    ExpectSentinel(a);  // both taken by the unit before the change
    ExpectSentinel(b);
    // Output 12 (dest 11) to input 34 (source 33), a different one each way.
    const int source = 33 + int(way.size());
    if (way == "router") {
        RouterClient router;
        QVERIFY(router.Connect());
        QVERIFY(router.Prelude().endsWith("END PRELUDE:\n\n"));
        router.Send("VIDEO OUTPUT ROUTING:\n11 " + QByteArray::number(source) + "\n\n");
        QVERIFY(router.Next().startsWith("ACK"));
    } else if (way == "tcp") {
        MxWire tcp(unit, MxWire::Tcp);
        QVERIFY(tcp.ok());
        tcp.Send(QByteArray::number(source + 1) + "x12.");
        QCOMPARE(tcp.Read(3, 20000), QByteArray("OK."));
    } else {
        MxMapSet(unit.Block()->anRouteMap, 11, uint16_t(source));
    }
    const QByteArray connected = Framed(Hex("04 00 00 0B") + char(source));
    QCOMPARE(HexOf(a.Next()), HexOf(connected));
    QCOMPARE(HexOf(b.Next()), HexOf(connected));
    ExpectSentinel(a);
}

// An output locked by a router client binds every other address's connects, here
// as there; the locking address routes it, and protect interrogate tells the lock.
void TestSwp08::routerLocksBindConnects()
{
    MxTestUnit& unit = Unit();
    RouterClient router;
    QVERIFY(router.ConnectFrom("127.0.0.2"));
    QVERIFY(router.Prelude().endsWith("END PRELUDE:\n\n"));
    router.Send("VIDEO OUTPUT LOCKS:\n10 O\n\n");
    QCOMPARE(router.Next(), QByteArray("ACK\n\n"));
    QCOMPARE(router.Next(), QByteArray("VIDEO OUTPUT LOCKS:\n10 O\n\n"));

    Swp08Client other, owner;
    QVERIFY(other.Connect());
    QVERIFY(owner.Connect(8910, "127.0.0.2"));
    other.Send(Framed(Hex("02 00 00 0A 14")));  // dest 10 to source 20: refused
    const QByteArray unchanged = Framed(Hex("04 00 00 0A 0A"));
    QCOMPARE(HexOf(other.NextBytes(kAck.size() + unchanged.size())), HexOf(kAck + unchanged));
    QCOMPARE(MxMapGet(unit.Block()->anRouteMap, 10), uint16_t(10));
    ExpectSentinel(owner);  // told nothing

    other.Send(Framed(Hex("0A 00 00 0A")));
    QCOMPARE(HexOf(other.NextBytes(2 + 12)), HexOf(kAck + Framed(Hex("0B 00 01 00 0A 00"))));
    owner.Send(Framed(Hex("0A 00 00 0A")));
    QCOMPARE(HexOf(owner.NextBytes(2 + 12)), HexOf(kAck + Framed(Hex("0B 00 00 00 0A 00"))));

    owner.Send(Framed(Hex("02 00 00 0A 14")));
    const QByteArray connected = Framed(Hex("04 00 00 0A 14"));
    QCOMPARE(HexOf(owner.NextBytes(kAck.size() + connected.size())), HexOf(kAck + connected));
    QCOMPARE(HexOf(other.Next()), HexOf(connected));
    QCOMPARE(router.Next(), QByteArray("VIDEO OUTPUT ROUTING:\n10 20\n\n"));

    router.Send("VIDEO OUTPUT LOCKS:\n10 F\n\n");
    QCOMPARE(router.Next(), QByteArray("ACK\n\n"));
    other.Send(Framed(Hex("02 00 00 0A 0A")));  // free again: taken, and told to all
    QCOMPARE(HexOf(owner.Next()), HexOf(unchanged));
    QCOMPARE(HexOf(other.NextBytes(kAck.size() + unchanged.size())), HexOf(kAck + unchanged));
    QCOMPARE(MxMapGet(unit.Block()->anRouteMap, 10), uint16_t(10));
}

// ---------------------------------------------------------------- dumps and names

void TestSwp08::tallyDump_data()
{
    QTest::addColumn<bool>("extended");
    QTest::newRow("standard (15 -> 17)") << false;
    QTest::newRow("extended (95 -> 97)") << true;
}

// Every output in three messages, 64, 64 and 32, each from its first dest on.
void TestSwp08::tallyDump()
{
    QFETCH(bool, extended);
    MxTestUnit& unit = Unit();
    Swp08Client c;
    QVERIFY(c.Connect());
    c.Send(extended ? Framed(Hex("95 00 00")) : Hex("10 02 15 00 02 E9 10 03"));
    QCOMPARE(HexOf(c.Next()), HexOf(kAck));
    const QByteArray head = extended ? Hex("97 00 00") : Hex("17 00");
    const int counts[3] = {64, 64, 32};
    for (int m = 0; m < 3; ++m) {
        QByteArray want = head + char(counts[m]) + Word(m * 64);
        for (int k = 0; k < counts[m]; ++k) want += Word(MxMapGet(unit.Block()->anRouteMap, m * 64 + k));
        const QByteArray frame = c.Next();
        QCOMPARE(HexOf(DataOf(frame)), HexOf(want));
    }
    ExpectSentinel(c);
}

void TestSwp08::names_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("perMessage");
    QTest::newRow("4 characters") << 0 << 4 << 32;
    QTest::newRow("8 characters") << 1 << 8 << 16;
    QTest::newRow("12 characters") << 2 << 12 << 10;
    QTest::newRow("16 characters") << 3 << 16 << 8;
    QTest::newRow("32 characters") << 4 << 32 << 7;
}

// Every input and output name at the length asked, cut or padded with spaces,
// Latin-1, in as few messages as the length allows; single names too.
void TestSwp08::names()
{
    QFETCH(int, code);
    QFETCH(int, length);
    QFETCH(int, perMessage);
    Unit();
    auto name = [length](QByteArray text) { return text.left(length) + QByteArray(qMax(0, length - text.size()), ' '); };
    auto input = [&](int j) {
        if (j == 0) return name("Camera 1");
        if (j == 1) return name("B\xFChne");
        if (j == 2) return name(QByteArray(31, 'x'));
        return name(QByteArray::number(j + 1));
    };
    auto output = [&](int j) { return j == 0 ? name("Monitor") : name(QByteArray::number(j + 1)); };

    Swp08Client c;
    QVERIFY(c.Connect());
    struct Ask { QByteArray request, head; bool inputs; };
    const QList<Ask> asks = {{Hex("64 00") + char(code), Hex("6A 00") + char(code), true},
                             {Hex("66 00") + char(code), Hex("6B 00") + char(code), false},
                             {Hex("E4 00 00") + char(code), Hex("EA 00 00") + char(code), true},
                             {Hex("E6 00") + char(code), Hex("EB 00") + char(code), false}};
    for (const Ask& ask : asks) {
        c.Send(Framed(ask.request));
        QCOMPARE(HexOf(c.Next()), HexOf(kAck));
        for (int first = 0; first < kPorts; first += perMessage) {
            const int count = qMin(perMessage, kPorts - first);
            QByteArray want = ask.head + Word(first) + char(count);
            for (int j = first; j < first + count; ++j) want += ask.inputs ? input(j) : output(j);
            const QByteArray frame = c.Next();
            QCOMPARE(HexOf(DataOf(frame)), HexOf(want));
            if (code == 1 && first == 16 && ask.inputs && ask.head[0] == '\x6A')  // as the protocol's example
                QVERIFY(frame.startsWith(Hex("10 02 6A 00 01 00 10 10 10 10")) && DataOf(frame).size() == 0x86);
        }
    }
    c.Send(Framed(Hex("65 00") + char(code) + Word(1)));
    QCOMPARE(HexOf(c.Next()), HexOf(kAck));
    QCOMPARE(HexOf(DataOf(c.Next())), HexOf(Hex("6A 00") + char(code) + Word(1) + char(1) + input(1)));
    c.Send(Framed(Hex("67 00") + char(code) + Word(159)));
    QCOMPARE(HexOf(c.Next()), HexOf(kAck));
    QCOMPARE(HexOf(DataOf(c.Next())), HexOf(Hex("6B 00") + char(code) + Word(159) + char(1) + output(159)));
    ExpectSentinel(c);
}

// ---------------------------------------------------------------- salvos

// A stored group goes to the board as one change (no route frame shows part of
// it), every client hears of each output it changed, and the go is told to all.
void TestSwp08::salvoIsOneChange()
{
    MxTestUnit& unit = Unit();
    Swp08Client a, b;
    QVERIFY(a.Connect());
    QVERIFY(b.Connect());
    const QByteArray before = RouteFrame(unit.Block(), kPorts);
    const QList<QByteArray> entries = {Hex("00 14 15"), Hex("10 10 05"), Hex("00 7F 01")};  // 20<-21, 144<-5, 127<-1
    for (const QByteArray& e : entries) {
        a.Send(Framed(Hex("78 00") + e + char(3)));
        const QByteArray stored = Framed(Hex("7A 00") + e + char(3));
        QCOMPARE(HexOf(a.NextBytes(kAck.size() + stored.size())), HexOf(kAck + stored));
    }
    // In dest order, the last one flagged.
    a.Send(Framed(Hex("7C 03 02")));
    QCOMPARE(HexOf(a.Next()), HexOf(kAck));
    QCOMPARE(HexOf(DataOf(a.Next())), HexOf(Hex("7D 00 10 10 05 03 02 01")));
    DrainNow(unit.Matrix());

    a.Send(Hex("10 02 79 00 03 03 81 10 03"));
    QCOMPARE(HexOf(a.Next()), HexOf(kAck));
    QByteArray seen;
    const QByteArray done = Hex("10 02 7B 00 03 03 7F 10 03");
    for (Swp08Client* c : {&a, &b}) {
        QSet<QByteArray> told;
        for (int k = 0; k < 3; ++k) told << HexOf(DataOf(c->Next()));
        QCOMPARE(told, (QSet<QByteArray>{HexOf(Hex("04 00 00 14 15")), HexOf(Hex("04 00 10 10 05")),
                                         HexOf(Hex("04 00 00 7F 01"))}));
        QCOMPARE(HexOf(c->Next()), HexOf(done));
    }
    const QByteArray after = RouteFrame(unit.Block(), kPorts);
    QVERIFY(after != before);
    const QByteArray frames = MxReadUntil(unit.Matrix(), after, 10000);
    QVERIFY2(frames.contains(after), "the board never got the salvo");
    for (const QByteArray& f : frames.split('\n')) {
        if (!f.startsWith("F00C")) continue;
        QVERIFY2(f + '\n' == before || f + '\n' == after, "a route frame with part of the salvo");
    }
    a.Send(Hex("10 02 79 00 03 03 81 10 03"));  // fired: nothing stored any more
    QCOMPARE(HexOf(a.NextBytes(2 + 9)), HexOf(kAck + Hex("10 02 7B 02 03 03 7D 10 03")));
}

// ---------------------------------------------------------------- hostile input

// Random bytes in random pieces change nothing stored; a client that sends and never
// reads is closed once its answers pile up; the others are answered throughout.
void TestSwp08::hostileInput()
{
    MxTestUnit& unit = Unit();
    QByteArray map(reinterpret_cast<const char*>(unit.Block()->anRouteMap), kPorts * 2);
    {
        QRandomGenerator random(8910);
        Swp08Client noise;
        QVERIFY(noise.Connect());
        for (int sent = 0; sent < 256 * 1024;) {
            QByteArray piece(1 + int(random.bounded(700)), '\0');
            for (char& b : piece) b = char(random.bounded(8) == 0 ? 0x10 : random.bounded(256));
            noise.Send(piece);
            sent += piece.size();
        }
        QVERIFY(MxPeerHasRead(noise.Fd()));
    }
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(unit.Block()->anRouteMap), kPorts * 2).toHex(), map.toHex());

    RouterClient slow;  // a plain socket with a small receive buffer
    QVERIFY(slow.Connect(8910, 4096));
    const QByteArray flood = Hex("10 02 15 00 02 E9 10 03").repeated(4000);
    for (int i = 0; i < 15 && !slow.ClosedByPeer(0); ++i) slow.Send(flood);
    QVERIFY(slow.ResetWhileNotReading(10000));

    Swp08Client other;
    QVERIFY(other.Connect());
    ExpectSentinel(other);
}

// ---------------------------------------------------------------- settings

void TestSwp08::portSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("port");  // 0: nothing listens
    QTest::newRow("another port") << "swp08/port=2008" << 2008;
    QTest::newRow("off") << "swp08/port=0" << 0;
    QTest::newRow("off beside the router endpoint off") << "swp08/port=0,system/routerport=0" << 0;
    QTest::newRow("taken by the text commands") << "swp08/port=5000" << 0;
    QTest::newRow("not a number: the default") << "swp08/port=eighty" << 8910;
}

void TestSwp08::portSetting()
{
    QFETCH(QString, setting);
    QFETCH(int, port);
    m_unit.reset();  // one unit at a time holds the ports
    MxTestUnit unit;
    unit.SetSetup(QStringList{"system/port=4"} + setting.split(','));
    QVERIFY(unit.Start());
    for (int p : {8910, 2008}) {
        Swp08Client c;
        const bool connected = c.Connect(p);
        QCOMPARE(connected, p == port);
        if (!connected) continue;
        c.Send(Hex("10 02 01 00 00 00 04 FB 10 03"));
        QCOMPARE(HexOf(c.NextBytes(kSentinelAnswer.size())), HexOf(kSentinelAnswer));
    }
    // Said only when a port was asked for and could not be had.
    QCOMPARE(unit.Output().contains("swp08 port"), setting.endsWith("5000"));
}

// The installer's tool writes the setting, shows it as the unit takes it, and
// refuses a port another endpoint has.
void TestSwp08::configureSetsThePort()
{
    m_unit.reset();
    MxTestUnit unit;
    auto configure = [&unit](const QStringList& args) {
        QProcess p;
        p.start(MX_CONFIGURE_BIN, QStringList{"--root", QString::fromStdString(unit.Board().Dir())} + args);
        p.waitForFinished(60000);
        return qMakePair(p.exitCode(), p.readAllStandardOutput() + p.readAllStandardError());
    };
    const QByteArray shown = configure({"--show"}).second;
    QVERIFY2(shown.contains("\nSW-P-08 port 8910\n") && shown.contains("\nSW-P-08 serial off\n"), shown.constData());
    for (const char* taken : {"9990", "5000"}) {
        const auto refused = configure({"--swp08-port", taken});
        QVERIFY2(refused.first != 0 && refused.second.contains("SW-P-08 port"), refused.second.constData());
    }
    // The matrix port is no control port.
    const auto matrix = configure({"--swp08-serial", "/dev/ttymxc2"});
    QVERIFY2(matrix.first != 0 && matrix.second.contains("SW-P-08 serial"), matrix.second.constData());
    const auto set = configure({"--swp08-port", "2008", "--swp08-serial", "/dev/ttymxc4", "--show"});
    QVERIFY2(set.first == 0 && set.second.contains("\nSW-P-08 port 2008\n") &&
                 set.second.contains("\nSW-P-08 serial /dev/ttymxc4\n"),
             set.second.constData());
    const auto off = configure({"--swp08-serial", "off", "--show"});
    QVERIFY2(off.first == 0 && off.second.contains("\nSW-P-08 serial off\n"), off.second.constData());
    QVERIFY(unit.Start());
    Swp08Client c;
    QVERIFY(c.Connect(2008));
    c.Send(Hex("10 02 01 00 00 00 04 FB 10 03"));
    QCOMPARE(HexOf(c.NextBytes(kSentinelAnswer.size())), HexOf(kSentinelAnswer));
}

QTEST_GUILESS_MAIN(TestSwp08)
#include "tst_swp08.moc"
