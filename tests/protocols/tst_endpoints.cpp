// The unit's ways in as a controller meets them: the two control ports with EB90
// frames among the text, the TCP server with many clients and rude ones, the eight
// UDP sockets, and the route frame that a network command leads to.
#include "mxretry.h"
#include "mxtestunit.h"
#include "mxwire.h"

#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPorts = 16;

QByteArray Bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b) out.append(char(v));
    return out;
}

const QByteArray kAck = Bytes({0xEB, 0x90, 0x00, 0x07, 0x00, 0x00, 0x00});
const QByteArray kFrame = Bytes({0xEB, 0x90, 0x00, 0x07, 0x01, 0x02, 0x00});
const QByteArray kFrame2 = Bytes({0xEB, 0x90, 0x00, 0x08, 0x00, 0x31, 0x05, 0x00});

// A frame of the declared length with a body of 0x01 and end byte 0x00.
QByteArray FrameOf(int declared, int actual)
{
    QByteArray f = Bytes({0xEB, 0x90, (declared >> 8) & 0xFF, declared & 0xFF});
    f += QByteArray(actual - 5, '\x01');
    f += '\0';
    return f;
}

struct Datagram {
    QByteArray data;
    int fromPort = -1;
};

Datagram ReceiveFrom(int fd, int timeoutMs)
{
    Datagram d;
    struct pollfd p = {fd, POLLIN, 0};
    if (MxPollRetry(&p, 1, timeoutMs) <= 0) return d;
    char buf[65536];
    sockaddr_in from = {};
    socklen_t len = sizeof from;
    ssize_t n = MxRecvRetry(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) {
        d.data = QByteArray(buf, int(n));
        d.fromPort = ntohs(from.sin_port);
    }
    return d;
}

void SendTo(int fd, int port, const QByteArray& data)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n = MxSendRetry(fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)n;
}

} // namespace

class TestEndpoints : public QObject {
    Q_OBJECT

    MxTestUnit m_unit;

    void SetLive(int output1, int input1)
    {
        MxMapSet(m_unit.Block()->anRouteMap, output1 - 1, uint16_t(input1 - 1));
    }
    // The route frame of the live map as it is now.
    QByteArray LiveFrame()
    {
        QByteArray frame = "F00C0000";
        for (int o = 0; o < kPorts; ++o)
            frame += QByteArray::number(MxMapGet(m_unit.Block()->anRouteMap, o), 16).toUpper().rightJustified(4, '0');
        return frame + "\r\n";
    }

private slots:
    void initTestCase()
    {
        m_unit.SetSetup({"system/port=16", "system/scene=10", "system/baudrate=115200"});
        QVERIFY(m_unit.Start());
        m_unit.Block()->nPort = kPorts;
        m_unit.Block()->nScene = 10;
        // Identity routing, so that input q is reported on output q alone. Once its
        // frame is through (both copies), the unit has nothing more for the matrix board.
        for (int o = 1; o <= kPorts; ++o) SetLive(o, o);
        const QByteArray identity = LiveFrame().repeated(2);
        QVERIFY(MxReadUntil(m_unit.Matrix(), identity, 20000).endsWith(identity));
    }

    void cleanupTestCase()
    {
        QVERIFY(m_unit.Running());
        QCOMPARE(m_unit.Stop(), 0);
    }

    // Every row ends with a carriage return: the frame bytes also sit in the text
    // assembler, which the CR ends with its "ERR.".
    void serialFrames_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QByteArray>("matrix");
        QTest::addColumn<QByteArray>("reply");
        using L = QList<QByteArray>;
        const QByteArray err = "ERR.";

        QTest::newRow("frame") << L{kFrame} << kFrame << kAck + err;
        QTest::newRow("end byte 0x01") << L{kFrame.left(6) + '\x01'} << QByteArray() << err;
        for (int cut = 1; cut < kFrame.size(); ++cut)
            QTest::newRow(qPrintable(QString("split after byte %1").arg(cut)))
                << L{kFrame.left(cut), kFrame.mid(cut)} << kFrame << kAck + err;
        QTest::newRow("byte by byte") << L{kFrame.left(1), kFrame.mid(1, 1), kFrame.mid(2, 1), kFrame.mid(3, 1),
                                           kFrame.mid(4, 1), kFrame.mid(5, 1), kFrame.mid(6)}
                                      << kFrame << kAck + err;
        QTest::newRow("back to back") << L{kFrame + kFrame2} << kFrame + kFrame2 << kAck + kAck + err;
        QTest::newRow("text before a frame") << L{"abc" + kFrame} << kFrame << kAck + err;
        QTest::newRow("length 4096") << L{FrameOf(4096, 4096)} << FrameOf(4096, 4096) << kAck + err;
        QTest::newRow("length 4097") << L{FrameOf(4097, 4097)} << QByteArray() << err;
        QTest::newRow("length 4097, then a frame") << L{FrameOf(4097, 4097) + kFrame} << kFrame << kAck + err;
        // Below 5 there is no room for an end byte: one byte after the header, then dropped.
        QTest::newRow("length 4, then a frame") << L{Bytes({0xEB, 0x90, 0x00, 0x04, 0x00}) + kFrame} << kFrame
                                                << kAck + err;
        QTest::newRow("length 0, then a frame") << L{Bytes({0xEB, 0x90, 0x00, 0x00, 0x00}) + kFrame} << kFrame
                                                << kAck + err;
        QTest::newRow("length 1 alone") << L{Bytes({0xEB, 0x90, 0x00, 0x01, 0x00})} << QByteArray() << err;
        QTest::newRow("broken sync") << L{Bytes({0xEB}) + kFrame.mid(0)} << QByteArray() << err;
    }

    void serialFrames()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QByteArray, matrix);
        QFETCH(QByteArray, reply);
        MxWire port(m_unit, MxWire::Control0);
        MxSendChunks(port, chunks << QByteArray("\r"));
        QCOMPARE(port.Read(reply.size()), reply);
        if (!matrix.isEmpty()) QCOMPARE(MxReadBytes(m_unit.Matrix(), matrix.size(), 20000), matrix);
        QCOMPARE(MxReadFor(m_unit.Matrix(), 60), QByteArray());
        QCOMPARE(port.ReadFor(60), QByteArray());
    }

    void controlPortsAnswerOnlyThemselves_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("matrix");
        for (int p : {0, 1}) {
            QTest::newRow(qPrintable(QString("query on %1").arg(p))) << p << QByteArray("5?.") << QByteArray("5x5.")
                                                                     << QByteArray();
            QTest::newRow(qPrintable(QString("frame on %1").arg(p))) << p << kFrame + "\r" << kAck + "ERR." << kFrame;
        }
    }

    void controlPortsAnswerOnlyThemselves()
    {
        QFETCH(int, from);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, matrix);
        MxWire port(m_unit, from == 0 ? MxWire::Control0 : MxWire::Control1);
        MxWire other(m_unit, from == 0 ? MxWire::Control1 : MxWire::Control0);
        port.Send(bytes);
        QCOMPARE(port.Read(reply.size()), reply);
        if (!matrix.isEmpty()) QCOMPARE(MxReadBytes(m_unit.Matrix(), matrix.size(), 20000), matrix);
        QCOMPARE(other.ReadFor(150), QByteArray());
        QCOMPARE(MxReadFor(m_unit.Matrix(), 60), QByteArray());
    }

    // Network EB90 data: relayed whole, unchecked, and echoed.
    void networkFrames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("matrix");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray odd = Bytes({0xEB, 0x90, 0xFF, 0xFF, 0x2E, 0x01});
        for (int k : {MxWire::Tcp, MxWire::Udp}) {
            const char* n = MxWire::Name(MxWire::Kind(k));
            QTest::newRow(qPrintable(QString("%1 frame").arg(n))) << k << kFrame << kFrame << kFrame;
            QTest::newRow(qPrintable(QString("%1 wrong length and end").arg(n))) << k << odd << odd << odd;
            QTest::newRow(qPrintable(QString("%1 two sync bytes only").arg(n)))
                << k << kFrame.left(2) << kFrame.left(2) << kFrame.left(2);
            QTest::newRow(qPrintable(QString("%1 one byte 0xEB is text").arg(n)))
                << k << kFrame.left(1) << QByteArray() << QByteArray("ERR.");
            QTest::newRow(qPrintable(QString("%1 text first").arg(n)))
                << k << "5?." + kFrame << QByteArray() << QByteArray("5x5.ERR.");
        }
    }

    void networkFrames()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, matrix);
        QFETCH(QByteArray, reply);
        MxWire w(m_unit, MxWire::Kind(kind));
        QVERIFY(w.ok());
        w.Send(bytes);
        QCOMPARE(w.Read(reply.size()), reply);
        if (!matrix.isEmpty()) QCOMPARE(MxReadBytes(m_unit.Matrix(), matrix.size(), 20000), matrix);
        QCOMPARE(MxReadFor(m_unit.Matrix(), 60), QByteArray());
        QCOMPARE(w.ReadFor(60), QByteArray());
    }

    // Two replies to one segment come at once, not the second after the client's
    // delayed acknowledgement (about 40 ms).
    void tcpTwoRepliesAtOnce()
    {
        SetLive(2, 1);
        SetLive(4, 3);
        MxWire w(m_unit, MxWire::Tcp);
        QVERIFY(w.ok());
        std::vector<qint64> us;
        for (int round = 0; round < 21; ++round) {
            QElapsedTimer t;
            t.start();
            w.Send("1x2.3x4.");
            QCOMPARE(w.Read(6), QByteArray("OK.OK."));
            us.push_back(t.nsecsElapsed() / 1000);
        }
        std::nth_element(us.begin(), us.begin() + 10, us.end());
        QVERIFY2(us[10] < 25000, qPrintable(QString("median %1 us").arg(us[10])));
        for (int o = 1; o <= kPorts; ++o) SetLive(o, o);
    }

    void tcpManyClients()
    {
        constexpr int kClients = 64;
        std::vector<std::unique_ptr<MxWire>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back(new MxWire(m_unit, MxWire::Tcp));
            QVERIFY(clients.back()->ok());
        }
        auto input = [](int i) { return i % kPorts + 1; };
        for (int i = 0; i < kClients; ++i) clients[i]->Send(QByteArray::number(input(i)) + "?.");
        for (int i = 0; i < kClients; ++i) clients[i]->Send("0?." + QByteArray::number(input(i)) + "?.");
        for (int i = 0; i < kClients; ++i) {
            const QByteArray q = QByteArray::number(input(i)) + "x" + QByteArray::number(input(i)) + ".";
            const QByteArray want = q + "ERR." + q;
            QCOMPARE(clients[i]->Read(want.size()), want);
        }
        for (auto& c : clients) QCOMPARE(c->ReadFor(1), QByteArray());
    }

    // Clients that leave with replies still to come: one resets the connection
    // after a burst of commands, one closes while a recall holds the unit.
    void tcpDisconnectWithReplyPending()
    {
        {
            int fd = MxWire::ConnectTcp();
            QVERIFY(fd >= 0);
            QByteArray burst;
            for (int i = 0; i < 20000; ++i) burst += "16?.";
            MxWriteAll(fd, burst);
            struct linger reset = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(fd);
        }
        {
            int fd = MxWire::ConnectTcp();
            QVERIFY(fd >= 0);
            MxWriteAll(fd, "save1.recall1.5?.");
            close(fd);
        }
        MxWire w(m_unit, MxWire::Tcp);
        QVERIFY(w.ok());
        w.Send("7?.");
        QCOMPARE(w.Read(4, 5000), QByteArray("7x7."));
        QVERIFY(m_unit.Running());
    }

    // A client that writes without reading is held back once its replies pile up
    // (the unit stops reading it, so it cannot grow the unit), and is served again
    // once it reads: every command gets at least one reply (a command cut by a read
    // boundary becomes two pieces), and a last query is answered after them.
    void tcpClientThatReadsLate()
    {
        // Input 1 on every output: each 4-byte query gets a 41-byte reply.
        for (int o = 1; o <= kPorts; ++o) SetLive(o, 1);
        // Small buffers on this side, so that the replies pile up in the unit soon.
        int fd = MxWire::ConnectTcp(5000, 5000, 16 * 1024);
        QVERIFY(fd >= 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        const QByteArray chunk = QByteArray("01?.").repeated(4096);
        qint64 sent = 0;
        QElapsedTimer quiet, total;
        quiet.start();
        total.start();
        while (quiet.elapsed() < 1000 && total.elapsed() < 15000) {
            ssize_t n = MxWriteRetry(fd, chunk.constData() + sent % chunk.size(), size_t(chunk.size() - sent % chunk.size()));
            if (n > 0) {
                sent += n;
                quiet.restart();
            } else {
                struct pollfd p = {fd, POLLOUT, 0};
                MxPollRetry(&p, 1, 5);
            }
        }
        QVERIFY2(quiet.elapsed() >= 1000, "the unit kept reading a client that never reads");

        // Read, finishing the last command on the way, until there is at least one
        // reply byte per command byte.
        qint64 got = 0;
        total.restart();
        while ((got < sent || sent % 4) && total.elapsed() < 60000) {
            if (sent % 4) {
                ssize_t n = MxWriteRetry(fd, chunk.constData() + sent % chunk.size(), size_t(4 - sent % 4));
                if (n > 0) sent += n;
            }
            struct pollfd p = {fd, POLLIN, 0};
            if (MxPollRetry(&p, 1, 20) <= 0) continue;
            char buf[65536];
            ssize_t n = MxReadRetry(fd, buf, sizeof buf);
            if (n > 0) got += n;
        }
        QCOMPARE(sent % 4, 0);
        QVERIFY2(got >= sent, qPrintable(QString("%1 reply bytes for %2 command bytes").arg(got).arg(sent)));
        // And the connection works as before: the last query is answered after every
        // reply still to come (none of them ends in "2x."; megabytes of them, so only
        // the tail is kept).
        // Written as the socket takes it, while the replies before it are read.
        const QByteArray last = "02?.";
        int lastSent = 0;
        QByteArray tail;
        total.restart();
        while (!tail.endsWith("2x.") && total.elapsed() < 60000) {
            if (lastSent < last.size()) {
                const ssize_t n = MxWriteRetry(fd, last.constData() + lastSent, size_t(last.size() - lastSent));
                if (n > 0) lastSent += int(n);
            }
            struct pollfd p = {fd, POLLIN, 0};
            if (MxPollRetry(&p, 1, 20) <= 0) continue;
            char buf[65536];
            const ssize_t n = MxReadRetry(fd, buf, sizeof buf);
            if (n > 0) tail = (tail + QByteArray(buf, int(n))).right(16);
        }
        QVERIFY2(tail.endsWith("2x."), tail.constData());
        close(fd);
        for (int o = 1; o <= kPorts; ++o) SetLive(o, o);
    }

    // Each of the eight sockets answers from its own port to the sender, one
    // datagram per command; datagrams waiting on several sockets are all served.
    void udpPorts()
    {
        SetLive(2, 1);
        SetLive(4, 3);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(fd >= 0);
        for (int p = 4000; p <= 4007; ++p) SendTo(fd, p, "1x2.3x4.");
        QMap<int, QByteArrayList> got;
        for (int i = 0; i < 16; ++i) {
            Datagram d = ReceiveFrom(fd, 3000);
            QVERIFY(d.fromPort >= 0);
            got[d.fromPort] << d.data;
        }
        for (int p = 4000; p <= 4007; ++p) QCOMPARE(got.value(p), QByteArrayList({"OK.", "OK."}));
        QCOMPARE(ReceiveFrom(fd, 60).fromPort, -1);

        // An empty datagram and one of separators only get no reply.
        SendTo(fd, 4005, QByteArray());
        SendTo(fd, 4005, "..\r\n");
        SendTo(fd, 4005, "5?");
        Datagram d = ReceiveFrom(fd, 3000);
        QVERIFY2(d.data == "5x5.", qPrintable(QString("%1 from %2").arg(QString(d.data.toHex())).arg(d.fromPort)));
        QCOMPARE(d.fromPort, 4005);
        QCOMPARE(ReceiveFrom(fd, 60).fromPort, -1);
        close(fd);
        for (int o = 1; o <= kPorts; ++o) SetLive(o, o);
    }

    // A command over any transport reaches the matrix board as a route frame.
    void routeFrame_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("expect");  // 1-based "output=input" pairs
        QTest::newRow("tcp") << int(MxWire::Tcp) << QByteArray("3x1&2.") << QByteArray("1=3 2=3");
        QTest::newRow("udp") << int(MxWire::Udp) << QByteArray("9v16.") << QByteArray("16=9");
        QTest::newRow("control1") << int(MxWire::Control1) << QByteArray("0x5.") << QByteArray("5=0");
    }

    void routeFrame()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, expect);
        // Frames of earlier changes may still come first: the one looked for follows them.
        uint16_t map[kPorts];
        for (int o = 0; o < kPorts; ++o) map[o] = MxMapGet(m_unit.Block()->anRouteMap, o);
        for (const QByteArray& pair : expect.split(' ')) {
            QList<QByteArray> kv = pair.split('=');
            map[kv[0].toInt() - 1] = uint16_t(kv[1].toInt() - 1);
        }
        QByteArray frame = "F00C0000";
        for (uint16_t v : map) frame += QByteArray::number(v, 16).toUpper().rightJustified(4, '0');
        frame += "\r\n";

        MxWire w(m_unit, MxWire::Kind(kind));
        w.Send(command);
        QCOMPARE(w.Read(3), QByteArray("OK."));
        QByteArray seen = MxReadUntil(m_unit.Matrix(), frame, 20000);
        QVERIFY2(seen.contains(frame), seen.constData());
    }
};

QTEST_GUILESS_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
