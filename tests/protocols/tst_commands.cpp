// The text commands, run against the real unit over each way in: control port 0,
// control port 1, TCP and UDP. One table of commands with the reply and the effect
// on the live route map, then the places where the transports differ on purpose.
#include "mxtestunit.h"
#include "mxwire.h"

#include <QSettings>
#include <QtTest>
#include <memory>

namespace {

// The tables below spell out values just past these limits (17 for ports, 41 for scenes), so a
// change here means changing those rows too.
constexpr int kPorts = 16;
constexpr int kScenes = 40;
// Map entries are 0-based inputs, so 0 already means input 1 and "unrouted" needs a value of its
// own.
constexpr uint16_t kNone = 0xFFFF;

using Map = QVector<uint16_t>;

// Output 1 <- input 1, outputs 2 and 3 <- input 5, the rest unrouted (1-based).
Map BaseMap()
{
    Map m(kPorts, kNone);
    m[0] = 0;
    m[1] = 4;
    m[2] = 4;
    return m;
}

// Effects, 1-based: "" nothing changes, "all=5" / "all=-" every output, "id" output
// o gets input o, "2=1 3=-" single outputs.
Map Apply(Map m, const QString& effect)
{
    // Turns the 1-based text into a map entry: "5" gives 4, "-" gives kNone.
    auto input = [](const QString& s) { return s == "-" ? kNone : uint16_t(s.toInt() - 1); };
    // Parts apply from left to right. An empty effect yields no parts and hands the map back
    // unchanged, which is how the rows expecting "ERR." state that nothing moved.
    for (const QString& part : effect.split(' ', Qt::SkipEmptyParts)) {
        if (part == "id") {
            for (int o = 0; o < kPorts; ++o) m[o] = uint16_t(o);
            continue;
        }
        QStringList kv = part.split('=');
        if (kv[0] == "all") m.fill(input(kv[1]));
        else m[kv[0].toInt() - 1] = input(kv[1]);
    }
    return m;
}

// Maps are compared as text so that a failed check prints the whole routing in 1-based numbers.
// BaseMap shows as "1 5 5" followed by thirteen dashes.
QString Show(const Map& m)
{
    QStringList s;
    for (int o = 0; o < m.size(); ++o) s << (m[o] == kNone ? "-" : QString::number(m[o] + 1));
    return s.join(' ');
}

// The first kPorts entries of a scene file, shown as Show does; empty when shorter.
QString StoredScene(const std::string& path)
{
    const QByteArray file = QByteArray::fromStdString(MxSimRoot::ReadFile(path));
    // Entries take two bytes, so 16 ports need 32. The empty string for a shorter file never
    // equals a shown map, so a caller that polls keeps waiting until enough has been written.
    if (file.size() < 2 * kPorts) return QString();
    Map m(kPorts);
    for (int o = 0; o < kPorts; ++o) m[o] = MxMapGet(reinterpret_cast<const uint8_t*>(file.constData()), o);
    return Show(m);
}

} // namespace

// Runs every test once per transport against a single unit that stays up throughout. A test sends
// a command over the current wire, checks the reply, then looks at the unit's block or its files
// for the effect. Only the live map is reset between rows. Scene files, the beep setting and
// unread bytes on a wire carry over, so tests must not rely on a fresh unit.
class TestCommands : public QObject {
    Q_OBJECT

    MxTestUnit m_unit;
    // Indexed by MxWire::Kind, whose values run from 0 to 3 in declaration order.
    std::unique_ptr<MxWire> m_wires[4];

    MxWire& wire()
    {
        QFETCH_GLOBAL(int, kind);
        return *m_wires[kind];
    }
    void SetLive(const Map& m)
    {
        // Writes the map directly instead of sending route commands, so the starting point of a
        // test does not depend on the interpreter being tested.
        for (int o = 0; o < kPorts; ++o) MxMapSet(m_unit.Block()->anRouteMap, o, m[o]);
    }
    // With k = 0 this reads the live map that SetLive fills, with a scene number the copy of that
    // scene held in the block.
    Map Live(int k = 0)
    {
        Map m(kPorts);
        for (int o = 0; o < kPorts; ++o) m[o] = MxMapGet(MxMapBytes(m_unit.Block(), k), o);
        return m;
    }
    // replyBytes is the length of the expected reply, so a correct answer returns without waiting
    // out the timeout. A shorter wrong one, such as "OK." for "ERR.", is returned only after
    // timeoutMs and then fails the comparison.
    QByteArray Exchange(const QByteArray& bytes, int replyBytes, int timeoutMs = 3000)
    {
        wire().Send(bytes);
        return wire().Read(replyBytes, timeoutMs);
    }

private slots:
    void initTestCase_data()
    {
        // These are global rows: QtTest repeats each test function, with all its own rows, for
        // each of them, and wire() picks the matching connection.
        QTest::addColumn<int>("kind");
        for (int k : {MxWire::Control0, MxWire::Control1, MxWire::Tcp, MxWire::Udp})
            QTest::newRow(MxWire::Name(MxWire::Kind(k))) << k;
    }

    void initTestCase()
    {
        // The setup has to be written before Start. The port and scene counts are then put into
        // the running block as well, since the out-of-range rows depend on exactly these limits.
        m_unit.SetSetup({"system/port=" + QString::number(kPorts), "system/scene=" + QString::number(kScenes),
                         "system/baudrate=115200"});
        QVERIFY(m_unit.Start());
        m_unit.Block()->nPort = kPorts;
        m_unit.Block()->nScene = kScenes;
        for (int k : {MxWire::Control0, MxWire::Control1, MxWire::Tcp, MxWire::Udp}) {
            // Only the UDP wire uses the port argument: its kind is 3, so it connects to port
            // 4003.
            m_wires[k].reset(new MxWire(m_unit, MxWire::Kind(k), 4000 + k));
            QVERIFY2(m_wires[k]->ok(), MxWire::Name(MxWire::Kind(k)));
        }
    }

    void cleanupTestCase()
    {
        // The wires go first, while the unit still runs. Checking Running before Stop tells a unit
        // that died during the tests from one that exits with a bad status.
        for (auto& w : m_wires) w.reset();
        QVERIFY(m_unit.Running());
        QCOMPARE(m_unit.Stop(), 0);
    }

    void init()
    {
        // QtTest calls this before every data row, so each command starts from the same routing
        // and its effect can be given relative to BaseMap.
        SetLive(BaseMap());
    }

    void commands_data()
    {
        // Commands are listed without their terminator, which commands() appends. The effect
        // column uses the notation of Apply.
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("effect");

        // prefix "0m"
        QTest::newRow("0m route") << QByteArray("0m1x2") << QByteArray("OK.") << "2=1";
        QTest::newRow("0m query after >c") << QByteArray("0m>c5?") << QByteArray("5x2&3.") << "";
        // n "all"
        QTest::newRow("1-digit all") << QByteArray("5all") << QByteArray("OK.") << "all=5";
        QTest::newRow("2-digit all") << QByteArray("12all") << QByteArray("OK.") << "all=12";
        QTest::newRow("all, upper case") << QByteArray("16ALL") << QByteArray("OK.") << "all=16";
        QTest::newRow("0all disconnects") << QByteArray("0all") << QByteArray("OK.") << "all=-";
        QTest::newRow("no digits disconnect") << QByteArray("xall") << QByteArray("OK.") << "all=-";
        // The word ends in "all" and has no number, so it has the same effect as "xall". With a
        // number, as in the scene tests, it recalls a scene instead.
        QTest::newRow("recall alone disconnects") << QByteArray("recall") << QByteArray("OK.") << "all=-";
        QTest::newRow("all above nPort") << QByteArray("17all") << QByteArray("ERR.") << "";
        // The number has to be read whole: its last two digits alone would be 12, a valid input.
        QTest::newRow("3-digit all above nPort") << QByteArray("112all") << QByteArray("ERR.") << "";
        QTest::newRow("all1") << QByteArray("all1") << QByteArray("OK.") << "id";
        QTest::newRow("ALL1") << QByteArray("ALL1") << QByteArray("OK.") << "id";
        // ">c" prefix before a route
        QTest::newRow(">c route") << QByteArray(">c1x2") << QByteArray("OK.") << "2=1";
        // queries
        QTest::newRow("query") << QByteArray("5?") << QByteArray("5x2&3.") << "";
        QTest::newRow("query, one output") << QByteArray("1?") << QByteArray("1x1.") << "";
        QTest::newRow("query, routed nowhere") << QByteArray("7?") << QByteArray("7x.") << "";
        QTest::newRow("query, last input") << QByteArray("16?") << QByteArray("16x.") << "";
        QTest::newRow("query 0") << QByteArray("0?") << QByteArray("ERR.") << "";
        QTest::newRow("query above nPort") << QByteArray("17?") << QByteArray("ERR.") << "";
        QTest::newRow("query of length 5") << QByteArray("1234?") << QByteArray("ERR.") << "";
        QTest::newRow("lone ?") << QByteArray("?") << QByteArray("ERR.") << "";
        // route commands
        QTest::newRow("one to one") << QByteArray("1x2") << QByteArray("OK.") << "2=1";
        QTest::newRow("upper-case separator") << QByteArray("3X1&2") << QByteArray("OK.") << "1=3 2=3";
        QTest::newRow("* and commas") << QByteArray("4*1,2,3") << QByteArray("OK.") << "1=4 2=4 3=4";
        QTest::newRow("v and &") << QByteArray("4v1&2&3") << QByteArray("OK.") << "1=4 2=4 3=4";
        QTest::newRow("o") << QByteArray("4o5") << QByteArray("OK.") << "5=4";
        QTest::newRow("b") << QByteArray("4b16") << QByteArray("OK.") << "16=4";
        QTest::newRow("input 0 disconnects") << QByteArray("0x3") << QByteArray("OK.") << "3=-";
        QTest::newRow("empty input disconnects") << QByteArray("x3") << QByteArray("OK.") << "3=-";
        // A second input separator turns the number before it into the new input and drops what
        // was collected: 2 becomes the input, 3 the only output, and input 1 is forgotten.
        QTest::newRow("second input starts over") << QByteArray("1x2x3") << QByteArray("OK.") << "3=2";
        QTest::newRow("outputs dropped on restart") << QByteArray("1x2&3x4") << QByteArray("OK.") << "4=3";
        QTest::newRow("white space before numbers") << QByteArray(" 3x 4& 5") << QByteArray("OK.") << "4=3 5=3";
        // 65537 is 65536 + 1, so in 16 bits it becomes input 1 and passes the range check.
        QTest::newRow("16-bit wrap of input") << QByteArray("65537x2") << QByteArray("OK.") << "2=1";
        QTest::newRow("no output") << QByteArray("12") << QByteArray("ERR.") << "";
        QTest::newRow("output separator first") << QByteArray("&1x2") << QByteArray("ERR.") << "";
        QTest::newRow("empty output") << QByteArray("1x") << QByteArray("ERR.") << "";
        QTest::newRow("trailing &") << QByteArray("1x2&") << QByteArray("ERR.") << "";
        QTest::newRow("trailing ,") << QByteArray("1x2,3,") << QByteArray("ERR.") << "";
        QTest::newRow("output 0") << QByteArray("1x0") << QByteArray("ERR.") << "";
        // One bad output rejects the whole command: output 2 is valid here but must stay on input
        // 5.
        QTest::newRow("output above nPort") << QByteArray("1x2&17") << QByteArray("ERR.") << "";
        QTest::newRow("input above nPort") << QByteArray("17x1") << QByteArray("ERR.") << "";
        QTest::newRow("negative input") << QByteArray("-1x2") << QByteArray("ERR.") << "";
        QTest::newRow("save alone is a route") << QByteArray("save") << QByteArray("ERR.") << "";
        QTest::newRow("unknown word") << QByteArray("hello") << QByteArray("ERR.") << "";
    }

    void commands()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(QString, effect);
        QCOMPARE(Exchange(command + ".", reply.size()), reply);
        // The map is read once, without retrying, as soon as the reply is in. This also requires
        // the unit to apply a route before it answers.
        QCOMPARE(Show(Live()), Show(Apply(BaseMap(), effect)));
    }

    // Where the network framing differs from the serial assembler. Over the network
    // each chunk is one read or datagram: its replies are awaited before the next
    // chunk goes, so that a slow unit cannot see two chunks as one read.
    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QByteArray>("serialReply");
        QTest::addColumn<QList<QByteArray>>("netReplies");  // per chunk

        using L = QList<QByteArray>;
        QTest::newRow("two commands in one read") << L{"1x2.3x4."} << QByteArray("OK.OK.") << L{"OK.OK."};
        QTest::newRow("every terminator") << L{"1x2!3x4$5x6%7x8\r"} << QByteArray("OK.OK.OK.OK.")
                                          << L{"OK.OK.OK.OK."};
        // On a serial port the CR ends an empty command (ERR.), and the second CR ends one holding
        // just the line feed (ERR. again). The network ignores both leftovers.
        QTest::newRow("CR LF after a command") << L{"ALL1.\r\n", "\r"} << QByteArray("OK.ERR.ERR.") << L{"OK.", ""};
        // The serial line feed stays in the buffer, skipped there as white space.
        QTest::newRow("line feed starts the next command") << L{"1x2.\r\n", "5?."} << QByteArray("OK.ERR.5x3.")
                                                           << L{"OK.", "5x3."};
        QTest::newRow("empty commands") << L{".!$%"} << QByteArray("ERR.ERR.ERR.ERR.") << L{""};
        QTest::newRow("temperature") << L{"temp."} << QByteArray("temp=45.") << L{"ERR."};
        QTest::newRow("temperature upper case") << L{"TEMP."} << QByteArray("temp=45.") << L{"ERR."};
        // The serial side joins the pieces into 1x2. Over the network each piece is a command by
        // itself: "1x" lacks an output number and "2" lacks a separator, so both fail.
        QTest::newRow("command split over two reads") << L{"1x", "2."} << QByteArray("OK.") << L{"ERR.", "ERR."};
    }

    void framing()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QByteArray, serialReply);
        QFETCH(QList<QByteArray>, netReplies);
        if (wire().serial()) {
            MxSendChunks(wire(), chunks);
            QCOMPARE(wire().Read(serialReply.size(), 3000), serialReply);
        } else {
            for (int i = 0; i < chunks.size(); ++i) {
                wire().Send(chunks[i]);
                // For an empty expected reply this returns at once. An answer that should not have
                // come is caught by the next chunk's comparison or by the silence check below.
                QCOMPARE(wire().Read(netReplies[i].size(), 3000), netReplies[i]);
            }
        }
        // Nothing more may arrive. The wires stay open between tests, so a surplus reply would
        // otherwise be taken for the answer to a later command.
        QCOMPARE(wire().ReadFor(60), QByteArray());
    }

    // The serial reply carries the whole degrees of the thermal file.
    void temperature_data()
    {
        QTest::addColumn<QByteArray>("millidegrees");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("45.123") << QByteArray("45123\n") << QByteArray("temp=45.");
        // Degrees are cut off, not rounded: 8500 gives 8. This row also leaves out the trailing
        // newline.
        QTest::newRow("8.5") << QByteArray("8500") << QByteArray("temp=8.");
        QTest::newRow("102.0") << QByteArray("102000\n") << QByteArray("temp=102.");
        QTest::newRow("unreadable") << QByteArray() << QByteArray("temp=.");
    }

    void temperature()
    {
        if (!wire().serial()) QSKIP("the network answers temp with ERR. (framing)");
        QFETCH(QByteArray, millidegrees);
        QFETCH(QByteArray, reply);
        const std::string path = m_unit.Path("/sys/devices/virtual/thermal/thermal_zone0/temp");
        // An empty value stands for a missing file, for which the reply has no digits.
        if (millidegrees.isEmpty()) QFile::remove(QString::fromStdString(path));
        else QVERIFY(MxSimRoot::WriteFile(path, millidegrees.toStdString()));
        QCOMPARE(Exchange("temp.", reply.size()), reply);
        // Puts a readable file back so that a removed one does not carry over into later tests.
        QVERIFY(MxSimRoot::WriteFile(path, "45123\n"));
    }

    void scenes_data()
    {
        QTest::addColumn<QByteArray>("save");
        QTest::addColumn<QByteArray>("recall");
        QTest::addColumn<int>("scene");
        QTest::newRow("save / recall") << QByteArray("save3") << QByteArray("recall3") << 3;
        QTest::newRow(">s / >r") << QByteArray(">s12") << QByteArray(">r12") << 12;
        QTest::newRow("last scene") << QByteArray("SAVE40") << QByteArray("RECALL40") << 40;
    }

    void scenes()
    {
        QFETCH(QByteArray, save);
        QFETCH(QByteArray, recall);
        QFETCH(int, scene);
        // Each way in stores a routing of its own, so that each save is seen landing.
        QFETCH_GLOBAL(int, kind);
        // Output 16 gets input 9, 10, 11 or 12 depending on the transport. All four save to the
        // same scene numbers, so with equal routings a file left by the previous one would pass
        // for a new save.
        const Map stored = Apply(BaseMap(), QString("4=2 5=2 16=%1").arg(9 + kind));
        SetLive(stored);
        QCOMPARE(Exchange(save + ".", 3), QByteArray("OK."));
        QCOMPARE(Show(Live(scene)), Show(stored));
        // The file is written by the store queue, on its own time after the reply.
        const std::string path = m_unit.Path("/home/app/data/scene") + std::to_string(scene);
        QTRY_COMPARE_WITH_TIMEOUT(StoredScene(path), Show(stored), 20000);

        // Moves the live map away from the stored routing, otherwise a recall that did nothing
        // would pass.
        SetLive(BaseMap());
        QCOMPARE(Exchange(recall + ".", 3, 5000), QByteArray("OK."));
        QCOMPARE(Show(Live()), Show(stored));
    }

    // Scene numbers the store ignores are still answered "OK." and change nothing.
    void scenesOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("save above nScene") << QByteArray("save41");
        QTest::newRow("recall above nScene") << QByteArray("recall41");
        QTest::newRow("recall0") << QByteArray("recall0");
        QTest::newRow(">r0") << QByteArray(">r0");
    }

    void scenesOutOfRange()
    {
        QFETCH(QByteArray, command);
        QCOMPARE(Exchange(command + ".", 3), QByteArray("OK."));
        // In particular, recall0 must leave the routing alone, unlike a bare "recall", which
        // disconnects everything.
        QCOMPARE(Show(Live()), Show(BaseMap()));
        QVERIFY(!QFile::exists(QString::fromStdString(m_unit.Path("/home/app/data/scene41"))));
    }

    void beep()
    {
        const QString ini = QString::fromStdString(m_unit.Path("/home/app/config/setup.ini"));
        // Stored by the store queue after the reply (paced once saves come in a burst).
        QCOMPARE(Exchange("BEEPON.", 3), QByteArray("OK."));
        QCOMPARE(m_unit.Block()->nBeep, 1);
        // The block changes with the reply, the file later, so the file is polled through a new
        // QSettings on each try. Waiting for the 1 before sending beepoff makes sure that both
        // values are seen reaching the file.
        QTRY_COMPARE_WITH_TIMEOUT(QSettings(ini, QSettings::IniFormat).value("system/beep").toInt(), 1, 20000);
        QCOMPARE(Exchange("beepoff.", 3), QByteArray("OK."));
        QCOMPARE(m_unit.Block()->nBeep, 0);
        QTRY_COMPARE_WITH_TIMEOUT(QSettings(ini, QSettings::IniFormat).value("system/beep").toInt(), 0, 20000);
    }

    // The serial buffer holds 4095 characters; the network has no such bound, but the
    // interpreter's list of numbers stays at 4096 entries.
    void longCommands()
    {
        if (wire().serial()) {
            // 2 + 4092 + 1 = 4095 characters, exactly the limit; the terminator is not counted.
            // One more space below makes the command fail without touching the map.
            QByteArray fits = "1x" + QByteArray(4092, ' ') + "2";
            QCOMPARE(fits.size(), 4095);
            QCOMPARE(Exchange(fits + ".", 3), QByteArray("OK."));
            QCOMPARE(Show(Live()), Show(Apply(BaseMap(), "2=1")));
            SetLive(BaseMap());
            QByteArray over = "1x" + QByteArray(4093, ' ') + "2";
            QCOMPARE(Exchange(over + ".", 4), QByteArray("ERR."));
            QCOMPARE(Show(Live()), Show(BaseMap()));
            return;
        }
        // Builds "9x1&2&...&16&1&...", with outputs wrapping at kPorts so that each is valid. The
        // input counts as a number too, so n outputs make n + 1 entries.
        auto outputs = [](int n) {
            QByteArray c = "9x";
            for (int i = 0; i < n; ++i) c += (i ? "&" : "") + QByteArray::number(i % kPorts + 1);
            return c;
        };
        QCOMPARE(Exchange(outputs(4096) + ".", 4), QByteArray("ERR."));  // 4097 numbers
        QCOMPARE(Show(Live()), Show(BaseMap()));
        QCOMPARE(Exchange(outputs(4095) + ".", 3), QByteArray("OK."));  // exactly 4096
        QCOMPARE(Show(Live()), Show(Apply(BaseMap(), "all=9")));
        SetLive(BaseMap());
        // 20003 characters but just two numbers, so length alone must not fail a network command.
        // With its terminator it still fits in one UDP datagram.
        QByteArray padded = "1x" + QByteArray(20000, ' ') + "2";
        QCOMPARE(Exchange(padded + ".", 3), QByteArray("OK."));
        QCOMPARE(Show(Live()), Show(Apply(BaseMap(), "2=1")));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
