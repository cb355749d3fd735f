// The event record: its line and CSV, the settings of the log, syslog's message
// and target, and the undo rules. Pure functions, no files but the settings one.
#include "events/mxeventlog.h"
#include "events/mxsyslog.h"
#include "platform/mxclock.h"

#include <QTemporaryDir>
#include <QtTest>

// Checks the written forms of an event (line, flash record, CSV, syslog message) and the settings
// and undo rules around them, mostly by tables. Qt Test runs a slot once for each row of the slot
// that has its name plus _data, and the slot fetches the columns by name. MxEvent and the two
// vectors travel in those columns as QVariants, so they are declared as metatypes here, ahead of
// the first addColumn that uses them. The small builders below make the events, and their fixed
// default time is spelled out in the expected strings.
Q_DECLARE_METATYPE(MxEvent)
Q_DECLARE_METATYPE(std::vector<MxEvent>)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// The default ms is 2027-01-02T20:31:52.123Z, which the expected strings repeat: change one and
// the others must follow. A number of -1 means that the event has none; it is written as a dash in
// the line and as an empty field in CSV.
MxEvent Ev(uint64_t seq, MxEventKind kind, MxEventWay way, std::string peer, int number,
           std::vector<MxEventRoute> routes, std::string text, int64_t ms = 1798921912123)
{
    MxEvent e;
    e.seq = seq;
    e.timeMs = ms;
    e.kind = kind;
    e.way = way;
    e.peer = std::move(peer);
    e.number = number;
    e.routes = std::move(routes);
    e.text = std::move(text);
    return e;
}

// A routing change with way in and peer fixed. The undo rows differ in the sequence number and the
// routes, but syslogMessage also expects this way and peer in its text.
MxEvent Route(uint64_t seq, std::vector<MxEventRoute> routes)
{
    return Ev(seq, MxEventKind::Route, MxEventWay::Tcp, "127.0.0.1:4000", -1, std::move(routes), "");
}

} // namespace

class TstEventRecord : public QObject {
    Q_OBJECT
private slots:
    // A line has eight fields parted by single spaces: sequence number, time, kind, way, peer,
    // number, routes, text. A route reads output:before>after, so {3, 1, 2} becomes 3:1>2, and an
    // empty field becomes a dash.
    void roundTrip_data()
    {
        QTest::addColumn<MxEvent>("event");
        QTest::addColumn<QString>("line");
        QTest::newRow("route, two outputs") << Ev(17, MxEventKind::Route, MxEventWay::Tcp, "10.0.0.5:51234", -1,
                                                   {{3, 1, 2}, {4, 1, 2}}, "")
                                            << "17 2027-01-02T20:31:52.123Z route tcp 10.0.0.5:51234 - 3:1>2,4:1>2 -";
        // Scene 0 is a real number and is written as 0; only -1 gives the dash.
        QTest::newRow("recall, scene 0, output to no input")
            << Ev(1, MxEventKind::SceneRecall, MxEventWay::Touch, "", 0, {{160, 0, 160}}, "")
            << "1 2027-01-02T20:31:52.123Z scene-recall touch - 0 160:0>160 -";
        // Space, percent, comma and control bytes become % and two upper-case hex digits, while
        // the dash inside a longer text stays. In the C++ literal that dash also ends the \x7f
        // escape, which would otherwise take in a following hex digit.
        QTest::newRow("caption with every character that needs escaping")
            << Ev(2, MxEventKind::Caption, MxEventWay::Router, "[::1]:9990", 7, {}, "a b\t%,\n\r\x7f-\x01")
            << "2 2027-01-02T20:31:52.123Z caption router [::1]:9990 7 - a%20b%09%25%2C%0A%0D%7F-%01";
        // A lone dash stands for an empty field, so a text that is just a dash has to be escaped
        // or it would read back as empty. The bytes of é are above 0x7F and pass unescaped.
        QTest::newRow("text that is a lone dash, peer of UTF-8")
            << Ev(3, MxEventKind::Settings, MxEventWay::Web, "opérateur", -1, {}, "-")
            << "3 2027-01-02T20:31:52.123Z settings web opérateur - - %2D";
        // The largest 64-bit sequence number must survive, which a signed or floating-point
        // conversion on the way would spoil.
        QTest::newRow("failed login, time 0")
            << Ev(18446744073709551615u, MxEventKind::LoginFailed, MxEventWay::Serial2, "ttymxc4", -1, {}, "admin", 0)
            << "18446744073709551615 1970-01-01T00:00:00.000Z login-failed serial2 ttymxc4 - - admin";
    }
    void roundTrip()
    {
        QFETCH(MxEvent, event);
        QFETCH(QString, line);
        const std::string l = MxEventLine(event);
        QCOMPARE(QString::fromStdString(l), line);
        MxEvent back;
        QVERIFY(MxEventParse(l, &back));
        QVERIFY(back == event);
        // On flash: the same line with its checksum, and any change of it refused.
        const std::string rec = MxEventRing::Record(event);
        QCOMPARE(rec.back(), '\n');
        MxEvent fromRec;
        // ParseRecord takes the record without its newline, hence the cut here and in the loop
        // below.
        QVERIFY(MxEventRing::ParseRecord(rec.substr(0, rec.size() - 1), &fromRec));
        QVERIFY(fromRec == event);
        // Flips one bit in each byte before the newline, the checksum's own included. 0x20 turns a
        // into A, so a mere change of letter case must be refused too.
        for (size_t i = 0; i + 1 < rec.size(); ++i) {
            std::string bad = rec.substr(0, rec.size() - 1);
            bad[i] = char(bad[i] ^ 0x20);
            QVERIFY2(!MxEventRing::ParseRecord(bad, &fromRec), qPrintable(QString::number(i)));
        }
    }

    // Both enums end in Count, so a kind or way added before it is tested without a change here,
    // and fails until its name can be written and parsed back. The sequence numbers start at 1 and
    // stay distinct below 100 ways.
    void everyKindAndWay()
    {
        for (int k = 0; k < int(MxEventKind::Count); ++k) {
            for (int w = 0; w < int(MxEventWay::Count); ++w) {
                const MxEvent e = Ev(uint64_t(k * 100 + w + 1), MxEventKind(k), MxEventWay(w), "p", k, {}, "t");
                MxEvent back;
                QVERIFY(MxEventParse(MxEventLine(e), &back));
                QVERIFY(back == e);
            }
        }
    }

    // The limit counts the bytes before escaping: each space is written as three characters, yet
    // kMxEventMaxText of them come back. A cut made on the escaped text would keep about a third,
    // or split an escape.
    void longFieldsCut()
    {
        const MxEvent e = Ev(5, MxEventKind::Caption, MxEventWay::Web, std::string(1000, 'p'), 1, {},
                             std::string(1000, ' '));
        MxEvent back;
        QVERIFY(MxEventParse(MxEventLine(e), &back));
        QCOMPARE(back.peer.size(), kMxEventMaxText);
        QCOMPARE(back.text, std::string(kMxEventMaxText, ' '));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("line");
        const QString ok = "17 2027-01-02T20:31:52.123Z route tcp 10.0.0.5:1 - 3:1>2 -";
        MxEvent e;
        // The good line must parse first, or the rows bent from it could be refused for a reason
        // other than the one they name.
        QVERIFY(MxEventParse(ok.toStdString(), &e));
        QTest::newRow("seven fields") << "17 2027-01-02T20:31:52.123Z route tcp 10.0.0.5:1 - 3:1>2";
        QTest::newRow("nine fields") << ok + " x";
        // The second space makes an empty field, where an empty value has to be a dash.
        QTest::newRow("two spaces") << "17  2027-01-02T20:31:52.123Z route tcp 10.0.0.5:1 - 3:1>2 -";
        // Each number has one spelling only, so 017 is not taken for 17.
        QTest::newRow("leading zero") << "017 2027-01-02T20:31:52.123Z route tcp 10.0.0.5:1 - 3:1>2 -";
        QTest::newRow("no number") << " 2027-01-02T20:31:52.123Z route tcp 10.0.0.5:1 - 3:1>2 -";
        // The shape is right here; only the calendar rules it out.
        QTest::newRow("31 February") << "17 2027-02-31T20:31:52.123Z route tcp 10.0.0.5:1 - 3:1>2 -";
        // The extra digit stands in the place of the Z, so the length alone does not give the
        // fault away.
        QTest::newRow("time without Z") << "17 2027-01-02T20:31:52.1234 route tcp 10.0.0.5:1 - 3:1>2 -";
        QTest::newRow("unknown kind") << "17 2027-01-02T20:31:52.123Z reroute tcp 10.0.0.5:1 - 3:1>2 -";
        QTest::newRow("unknown way") << "17 2027-01-02T20:31:52.123Z route ftp 10.0.0.5:1 - 3:1>2 -";
        QTest::newRow("lower-case escape") << "17 2027-01-02T20:31:52.123Z route tcp a%2c - 3:1>2 -";
        // %41 would be a plain A. Escapes are accepted only in the form the writer uses, so that
        // an event has a single line.
        QTest::newRow("escape of a plain byte") << "17 2027-01-02T20:31:52.123Z route tcp a%41 - 3:1>2 -";
        QTest::newRow("escape cut short") << "17 2027-01-02T20:31:52.123Z route tcp a%2 - 3:1>2 -";
        QTest::newRow("raw comma in peer") << "17 2027-01-02T20:31:52.123Z route tcp a,b - 3:1>2 -";
        QTest::newRow("route without before") << "17 2027-01-02T20:31:52.123Z route tcp a - 3:>2 -";
        QTest::newRow("route trailing comma") << "17 2027-01-02T20:31:52.123Z route tcp a - 3:1>2, -";
        // -1 is how the missing number is held in memory; in the line it is the dash.
        QTest::newRow("negative number") << "17 2027-01-02T20:31:52.123Z route tcp a -1 3:1>2 -";
        QTest::newRow("empty") << "";
    }
    void refused()
    {
        QFETCH(QString, line);
        MxEvent e;
        QVERIFY(!MxEventParse(line.toStdString(), &e));
    }

    // In CSV a missing number is an empty field, and the routes are quoted because of the comma
    // between them.
    void csv()
    {
        QCOMPARE(QString::fromStdString(MxEventCsvHeader()), QString("seq,time,kind,way,peer,number,routes,text\r\n"));
        QCOMPARE(QString::fromStdString(MxEventCsv(Ev(9, MxEventKind::Route, MxEventWay::Udp, "1.2.3.4:5", -1,
                                                      {{1, 2, 3}, {4, 5, 6}}, ""))),
                 QString("9,2027-01-02T20:31:52.123Z,route,udp,1.2.3.4:5,,\"1:2>3,4:5>6\",\r\n"));
        // A text beginning with = gets an apostrophe in front, so that a spreadsheet shows it
        // instead of running it as a formula. Inner quotes are doubled, and the line break stays
        // raw inside the quoted field.
        QCOMPARE(QString::fromStdString(MxEventCsv(
                     Ev(10, MxEventKind::Caption, MxEventWay::Web, "installer", 3, {}, "=HYPERLINK(\"x\"),\nb"))),
                 QString("10,2027-01-02T20:31:52.123Z,caption,web,installer,3,,\"'=HYPERLINK(\"\"x\"\"),\nb\"\r\n"));
    }

    void wallTimeFollowsTheTestClock()
    {
        MxTestClockStart(1798921912123);
        QCOMPARE(MxEventWallMs(), int64_t(1798921912123));
        MxTestClockAdvance(1000);
        QCOMPARE(QString::fromStdString(MxEventTime(MxEventWallMs())), QString("2027-01-02T20:31:53.123Z"));
        MxTestClockStop();
        // The real clock: after this test was written.
        QVERIFY(MxEventWallMs() > 1767225600000);
    }

    // Without a usable size the log takes 256 KiB. Any other size but 0 is held between 16 KiB and
    // 16 MiB, and 0 turns the log off.
    void settings_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("syslog");
        QTest::addColumn<QString>("proto");
        QTest::newRow("none") << "[system]\nport=16\n" << qulonglong(256 * 1024) << "" << "";
        // The size under [system] must not be taken for the log's: 64K is expected, not the
        // minimum that 1 would give.
        QTest::newRow("all") << "[system]\nsize=1\n[log]\nsize=64K\nsyslog=10.0.0.9:6514\nsyslogproto=tcp\n"
                             << qulonglong(64 * 1024) << "10.0.0.9:6514" << "tcp";
        QTest::newRow("quoted, spaces, CRLF") << "[log]\r\nsyslog = \"[::1]:514\"\r\nsize = 1M\r\n"
                                              << qulonglong(1024 * 1024) << "[::1]:514" << "";
        QTest::newRow("too small, too large") << "[log]\nsize=100\n" << qulonglong(16 * 1024) << "" << "";
        // Zero is not raised to the minimum, and the syslog target is still read with the log off.
        QTest::newRow("off") << "[log]\nsize=0\nsyslog=10.0.0.9\n" << qulonglong(0) << "10.0.0.9" << "";
        QTest::newRow("off, with a unit") << "[log]\nsize=0K\n" << qulonglong(0) << "" << "";
        QTest::newRow("one byte") << "[log]\nsize=1\n" << qulonglong(16 * 1024) << "" << "";
        QTest::newRow("above the bound") << "[log]\nsize=99999M\n" << qulonglong(16 * 1024 * 1024) << "" << "";
        // Text that is no size falls back to the default, not to the minimum.
        QTest::newRow("not a size") << "[log]\nsize=lots\n" << qulonglong(256 * 1024) << "" << "";
        QTest::newRow("other section's key") << "[web]\nsyslog=1.2.3.4\n" << qulonglong(256 * 1024) << "" << "";
    }
    void settings()
    {
        QFETCH(QString, ini);
        QFETCH(qulonglong, bytes);
        QFETCH(QString, syslog);
        QFETCH(QString, proto);
        QTemporaryDir dir;
        QFile f(dir.filePath("setup.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini.toUtf8());
        // Closing flushes QFile's buffer; the reader opens the file by its path and could
        // otherwise find it empty.
        f.close();
        const MxEventSettings s = MxEventReadSettings(f.fileName().toStdString());
        QCOMPARE(qulonglong(s.bytes), bytes);
        QCOMPARE(QString::fromStdString(s.syslog), syslog);
        QCOMPARE(QString::fromStdString(s.syslogProto), proto);
    }

    // No port means 514 and no protocol means UDP. In the refused rows the last three columns are
    // only fillers.
    void syslogTarget_data()
    {
        QTest::addColumn<QString>("hostPort");
        QTest::addColumn<QString>("proto");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tcp");
        QTest::newRow("host:port") << "10.0.0.9:6514" << "" << true << "10.0.0.9" << 6514 << false;
        QTest::newRow("name, tcp") << "logs.example" << "tcp" << true << "logs.example" << 514 << true;
        QTest::newRow("v6") << "[fd00::1]:1514" << "udp" << true << "fd00::1" << 1514 << false;
        // Without brackets the last colon could belong to the address or begin a port, so the form
        // is refused instead of guessed at.
        QTest::newRow("v6 without brackets") << "fd00::1" << "" << false << "" << 0 << false;
        QTest::newRow("bad proto") << "h:1" << "tls" << false << "" << 0 << false;
        QTest::newRow("port 0") << "h:0" << "" << false << "" << 0 << false;
        QTest::newRow("port too big") << "h:65536" << "" << false << "" << 0 << false;
        QTest::newRow("empty port") << "h:" << "" << false << "" << 0 << false;
        QTest::newRow("no host") << ":514" << "" << false << "" << 0 << false;
        QTest::newRow("unclosed bracket") << "[::1:514" << "" << false << "" << 0 << false;
    }
    void syslogTarget()
    {
        QFETCH(QString, hostPort);
        QFETCH(QString, proto);
        QFETCH(bool, ok);
        MxSyslogTarget t;
        std::string reason;
        QCOMPARE(MxSyslogParseTarget(hostPort.toStdString(), proto.toStdString(), &t, &reason), ok);
        if (!ok) {
            // A refusal must say why. The return keeps the filler columns from being compared.
            QVERIFY(!reason.empty());
            return;
        }
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, tcp);
        QCOMPARE(QString::fromStdString(t.host), host);
        QCOMPARE(t.port, port);
        QCOMPARE(t.tcp, tcp);
    }

    void syslogMessage()
    {
        const MxEvent e = Ev(42, MxEventKind::LoginFailed, MxEventWay::Web, "10.0.0.7:40000", -1, {},
                             "ad\"m]i\\n\n");
        // The priority is facility times 8 plus severity: 16 * 8 + 4 = 132, a warning, for the
        // failed login, and 16 * 8 + 6 = 134, informational, for the route below. The space in the
        // host name becomes an underscore. In the quoted parameter, quote, bracket and backslash
        // get a backslash and the newline becomes a space, while the event line at the end keeps
        // its own %0A.
        QCOMPARE(QString::fromStdString(MxSyslogMessage(e, "unit 1", 77)),
                 QString("<132>1 2027-01-02T20:31:52.123Z unit_1 mxswitch 77 login-failed [mxevent@32473 seq=\"42\" "
                         "way=\"web\" peer=\"10.0.0.7:40000\" text=\"ad\\\"m\\]i\\\\n \"] "
                         "42 2027-01-02T20:31:52.123Z login-failed web 10.0.0.7:40000 - - ad\"m]i\\n%0A"));
        const MxEvent r = Route(43, {{1, 2, 3}});
        // Compares only the beginning, as rfind with position 0 matches nowhere else. An empty
        // host name becomes a dash, and the empty text gets no parameter.
        QVERIFY(MxSyslogMessage(r, "", 1).rfind("<134>1 2027-01-02T20:31:52.123Z - mxswitch 1 route [mxevent@32473 "
                                                "seq=\"43\" way=\"tcp\" peer=\"127.0.0.1:4000\" routes=\"1:2>3\"] ",
                                                0) == 0);
    }

    // current holds the input shown by each output, both counted from 1, with output 1 at index 0;
    // an empty vector means that the map is not known. The expected result is the change to make,
    // as output:now>back, or the reason for refusing.
    void undo_data()
    {
        QTest::addColumn<MxEvent>("event");
        QTest::addColumn<std::vector<MxEvent>>("later");
        QTest::addColumn<std::vector<int>>("current");
        QTest::addColumn<QString>("result");  // the change, or the reason
        // Outputs 3 and 4 both went to input 2, from 1 and from 7, and the map below still shows 2
        // on both. Undoing gives 3:2>1,4:2>7.
        const MxEvent two = Route(10, {{3, 1, 2}, {4, 7, 2}});
        const std::vector<int> now = {1, 1, 2, 2};
        QTest::newRow("nothing since") << two << std::vector<MxEvent>{} << now << "3:2>1,4:2>7";
        QTest::newRow("map unknown") << two << std::vector<MxEvent>{} << std::vector<int>{} << "3:2>1,4:2>7";
        QTest::newRow("other outputs changed since")
            << two << std::vector<MxEvent>{Route(11, {{1, 5, 1}}), Route(12, {{2, 0, 1}})} << now << "3:2>1,4:2>7";
        // Event 12 left output 4 on input 2, so the map still fits, yet a later record that names
        // the output is enough to refuse.
        QTest::newRow("an output changed since")
            << two << std::vector<MxEvent>{Route(11, {{1, 5, 1}}), Route(12, {{4, 2, 2}})} << now
            << "output 4 was changed by event 12";
        QTest::newRow("a later recall of its outputs")
            << two
            << std::vector<MxEvent>{Ev(11, MxEventKind::SceneRecall, MxEventWay::Touch, "", 2, {{3, 2, 9}}, "")}
            << now << "output 3 was changed by event 11";
        // This recall names no outputs itself; its routes stand in the record before it, and those
        // touch output 1 only.
        QTest::newRow("a recall after its routes, of other outputs")
            << two
            << std::vector<MxEvent>{Route(11, {{1, 5, 1}}),
                                    Ev(12, MxEventKind::SceneRecall, MxEventWay::Udp, "", 2, {}, "")}
            << now << "3:2>1,4:2>7";
        // A restore lists no routes but may have changed any output, so it blocks the undo even
        // though the map fits.
        QTest::newRow("a restore")
            << two << std::vector<MxEvent>{Ev(11, MxEventKind::Restore, MxEventWay::Web, "installer", -1, {}, "")}
            << now << "the routing was replaced by event 11 (restore)";
        QTest::newRow("a start, map unknown")
            << two << std::vector<MxEvent>{Ev(11, MxEventKind::Start, MxEventWay::Unit, "", -1, {}, "")}
            << std::vector<int>{} << "the unit started again since (event 11)";
        // After a start the map decides: it still shows what the event left, so the undo goes
        // ahead, unlike the row above where nothing can be compared.
        QTest::newRow("a start, map as the event left it")
            << two << std::vector<MxEvent>{Ev(11, MxEventKind::Start, MxEventWay::Unit, "", -1, {}, "")} << now
            << "3:2>1,4:2>7";
        QTest::newRow("map changed behind the log") << two << std::vector<MxEvent>{} << std::vector<int>{1, 1, 2, 5}
                                                   << "output 4 shows input 5, not 2";
        QTest::newRow("output beyond the map") << two << std::vector<MxEvent>{} << std::vector<int>{1, 1, 2}
                                              << "output 4 is not on this unit";
        // Output 3 went from 1 to 2 and then to 6. The undo joins both steps into one, from the
        // last after to the first before: 3:6>1.
        QTest::newRow("same output twice: first before, last after")
            << Route(10, {{3, 1, 2}, {3, 2, 6}}) << std::vector<MxEvent>{} << std::vector<int>{0, 0, 6} << "3:6>1";
        // The list may hold older events as well; number 9 lies before 10 and is passed over
        // although it names output 3.
        QTest::newRow("events before it are no matter")
            << two << std::vector<MxEvent>{Route(9, {{3, 0, 1}})} << now << "3:2>1,4:2>7";
        QTest::newRow("not a routing change")
            << Ev(10, MxEventKind::Caption, MxEventWay::Web, "", 1, {}, "x") << std::vector<MxEvent>{} << now
            << "event 10 is not a routing change";
        QTest::newRow("no outputs") << Route(10, {}) << std::vector<MxEvent>{} << now << "event 10 changed no output";
    }
    void undo()
    {
        QFETCH(MxEvent, event);
        QFETCH(std::vector<MxEvent>, later);
        QFETCH(std::vector<int>, current);
        QFETCH(QString, result);
        const MxUndo u = MxEventUndo(event, later, current);
        // One string holds either outcome, so a row that fails shows the actual reason or change
        // next to the expected one.
        QString got = QString::fromStdString(u.reason);
        if (u.ok) {
            QStringList parts;
            for (const MxEventRoute& r : u.change) parts << QString("%1:%2>%3").arg(r.output).arg(r.before).arg(r.after);
            got = parts.join(',');
        }
        QCOMPARE(got, result);
        // A refusal must carry no change at all, and a granted undo must have something to apply.
        QCOMPARE(u.ok, !u.change.empty());
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc include has to
// follow because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstEventRecord)
#include "tst_eventrecord.moc"
