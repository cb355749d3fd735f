// mxweb's /metrics: the exposition text (families grouped, HELP and TYPE, escapes,
// what the format does not allow left out), the unit's counter lines read back, and
// the samples gathered from a real unit, its temperature file and mxbridge's state.
#include "mxtestunit.h"
#include "mxwebblock.h"
#include "mxwebmetrics.h"

#include "core/mxcounters.h"
#include "platform/mxboardroot.h"

#include <QRegularExpression>
#include <QtTest>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<MxMetricSample> Samples(const std::string& text)
{
    std::vector<MxMetricSample> s;
    MxParseMetricSamples(text, &s);
    return s;
}

// The value of a sample line, or NaN when the body has no such line.
double ValueOf(const std::string& body, const std::string& series)
{
    // The line feed in front and the blank behind pin the match to a whole series at the start of
    // a line, so a longer name with the same beginning is not taken.
    const std::string at = "\n" + series + " ";
    const size_t p = ("\n" + body).find(at);
    if (p == std::string::npos) return std::nan("");
    // p counts in the text with the extra line feed, hence the 1 taken off: for body "a 1" and
    // series "a", p is 0 and at has 3 characters, so strtod starts at index 2, on the 1.
    return std::strtod(body.c_str() + p + at.size() - 1, nullptr);
}

// Every line is a HELP, a TYPE or a sample of the family the last TYPE named, and no
// family is told twice.
bool WellFormed(const std::string& body, QString* why)
{
    static const QRegularExpression sample(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\.)*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\.)*")*\})? (-?[0-9.e+]+|NaN|[+-]Inf)$)");
    static const QRegularExpression type(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|untyped)$)");
    static const QRegularExpression help(R"(^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*$)");
    QSet<QString> told;
    QString family, helped;
    for (const QString& line : QString::fromStdString(body).split('\n', Qt::SkipEmptyParts)) {
        QRegularExpressionMatch m;
        if ((m = help.match(line)).hasMatch()) {
            helped = m.captured(1);
        } else if ((m = type.match(line)).hasMatch()) {
            family = m.captured(1);
            // The assignment binds tighter than the comma, so why is filled first and the function
            // then returns false.
            if (family != helped || told.contains(family)) return *why = "TYPE out of place: " + line, false;
            told.insert(family);
        } else if ((m = sample.match(line)).hasMatch()) {
            // Before the first TYPE the family is empty, which no sample name can equal, so a
            // sample ahead of its TYPE fails here too.
            if (m.captured(1) != family) return *why = "sample outside its family: " + line, false;
        } else {
            return *why = "not the format: " + line, false;
        }
    }
    return true;
}

MxMetricSample S(const char* name, double v, std::vector<std::pair<std::string, std::string>> labels = {})
{
    MxMetricSample s;
    s.name = name;
    s.value = v;
    s.labels = std::move(labels);
    return s;
}

} // namespace

// Qt Test runs the slots in the order declared, feeding parse() the rows of parse_data().
// countersReadBack() counts in this very process and expects exact totals, so another count of the
// same command way or file before it would break it.
class TestWebMetrics : public QObject {
    Q_OBJECT
private slots:
    void format();
    void parse_data();
    void parse();
    void countersReadBack();
    void gathered();
};

void TestWebMetrics::format()
{
    // The two commands_total samples stand apart, yet must come out under one HELP and TYPE, at
    // the place of the first. The sample named "bad name" drops out whole, while clients loses
    // only its labels 0bad and __reserved. 1e300 * 1e300 overflows a double to infinity, printed
    // as +Inf.
    const std::vector<MxMetricSample> in = {
        S("commands_total", 3, {{"way", "tcp"}}),
        S("unit_up", 1),
        S("commands_total", 4, {{"way", "we\"ird\\one\nline"}}),
        S("temperature_celsius", 45.5),
        S("made_up", std::nan("")),
        S("bad name", 1),
        S("clients", 2, {{"endpoint", "tcp"}, {"0bad", "x"}, {"__reserved", "y"}}),
        S("uptime_seconds", 1e300 * 1e300),
    };
    const std::string out = MxWebMetricsText(in);
    const std::string want =
        "# HELP mxswitch_commands_total Commands the unit took, by the way they came in\n"
        "# TYPE mxswitch_commands_total counter\n"
        "mxswitch_commands_total{way=\"tcp\"} 3\n"
        "mxswitch_commands_total{way=\"we\\\"ird\\\\one\\nline\"} 4\n"
        "# HELP mxswitch_unit_up 1 while the unit runs (its shared block is kept going), else 0\n"
        "# TYPE mxswitch_unit_up gauge\n"
        "mxswitch_unit_up 1\n"
        "# HELP mxswitch_temperature_celsius Temperature of the board\n"
        "# TYPE mxswitch_temperature_celsius gauge\n"
        "mxswitch_temperature_celsius 45.5\n"
        "# HELP mxswitch_made_up Reported by the unit\n"
        "# TYPE mxswitch_made_up untyped\n"
        "mxswitch_made_up NaN\n"
        "# HELP mxswitch_clients Clients connected now, by endpoint\n"
        "# TYPE mxswitch_clients gauge\n"
        "mxswitch_clients{endpoint=\"tcp\"} 2\n"
        "# HELP mxswitch_uptime_seconds Seconds the unit has run since it started\n"
        "# TYPE mxswitch_uptime_seconds gauge\n"
        "mxswitch_uptime_seconds +Inf\n";
    QCOMPARE(QString::fromStdString(out), QString::fromStdString(want));
    QString why;
    QVERIFY2(WellFormed(out, &why), qPrintable(why));
}

void TestWebMetrics::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("want");  // the samples formatted, without the family lines
    QTest::newRow("lines") << "a 1\nb{k=\"v\"} 2\n" << "a 1|b{k=\"v\"} 2";
    QTest::newRow("one line") << "a 1 b{k=\"v\",l=\"w\"} 2.5 c 3" << "a 1|b{k=\"v\",l=\"w\"} 2.5|c 3";
    QTest::newRow("escapes") << "a{k=\"q\\\"b\\\\n\\n\"} 1" << "a{k=\"q\\\"b\\\\n\\n\"} 1";
    // A name with no number behind it is dropped, and the word found in the value's place is tried
    // as the next name: a goes, b 2 stays.
    QTest::newRow("no value") << "a b 2" << "b 2";
    QTest::newRow("bad value") << "a 1x b 2" << "b 2";
    // The unclosed quote costs only its own line, as reading goes on after the line feed.
    QTest::newRow("open label") << "a{k=\"v 1\nb 2" << "b 2";
    QTest::newRow("label without quotes") << "a{k=v} 1\nb 2" << "b 2";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks") << " \n\t\r\n" << "";
    QTest::newRow("binary") << QString::fromLatin1("\x01\xff{\"} 7\x02", 7) << "";
}

void TestWebMetrics::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, want);
    const auto samples = Samples(text.toStdString());
    QStringList got;
    // The parsed samples are compared by formatting them again, so a row checks the parser and the
    // formatter together. Family lines and the prefix are cut off: mxswitch_a 1 becomes a 1.
    for (const QString& line : QString::fromStdString(MxWebMetricsText(samples)).split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith('#')) got << line.mid(int(strlen("mxswitch_")));
    QCOMPARE(got.join('|'), want);
}

void TestWebMetrics::countersReadBack()
{
    // The unit's own text, both as lines and as the one line of its local reply.
    MxCountCommand(MxWayIn::Serial2);
    // False counts a failed write: failures goes to 1 and writes stays at 0. The label keeps only
    // the file name, without its directory.
    MxCountStore("/home/app/config/caption.ini", false);
    std::string text = MxCountersText();
    for (const bool joined : {false, true}) {
        // The text is changed in place, so the second pass reads the same counts with blanks for
        // line feeds.
        if (joined) std::replace(text.begin(), text.end(), '\n', ' ');
        const std::string body = MxWebMetricsText(Samples(text));
        QCOMPARE(ValueOf(body, "mxswitch_commands_total{way=\"serial2\"}"), 1.0);
        QCOMPARE(ValueOf(body, "mxswitch_store_failures_total{file=\"caption.ini\"}"), 1.0);
        // Zero, not NaN: the line has to be there even though no write succeeded.
        QCOMPARE(ValueOf(body, "mxswitch_store_writes_total{file=\"caption.ini\"}"), 0.0);
        QVERIFY(body.find("# TYPE mxswitch_clients gauge\n") != std::string::npos);
        QString why;
        QVERIFY2(WellFormed(body, &why), qPrintable(why));
    }
}

void TestWebMetrics::gathered()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=16"});
    MxSetBoardRoot(unit.Path(""));
    MxWebBlock block;
    const std::string state = unit.Path(kMxBridgeStatePath);
    QDir().mkpath(QString::fromStdString(unit.Path("/var/run")));

    // No unit, no bridge.
    MxWebMetricsReply r = MxWebMetrics(block);
    QCOMPARE(r.status, 200);
    QCOMPARE(QString::fromStdString(r.contentType), QString("text/plain; version=0.0.4; charset=utf-8"));
    QCOMPARE(ValueOf(r.body, "mxswitch_unit_up"), 0.0);
    // With no unit the port count is left out altogether, while the up and connected values are
    // still told as 0.
    QVERIFY(std::isnan(ValueOf(r.body, "mxswitch_ports")));
    QCOMPARE(ValueOf(r.body, "mxswitch_mqtt_bridge_up"), 0.0);
    QCOMPARE(ValueOf(r.body, "mxswitch_mqtt_connected"), 0.0);

    QVERIFY(unit.Start());
    {
        // The file holds thousandths of a degree, so 45500 has to come out as 45.5. The braces
        // close the file, which flushes it before anything is gathered.
        QFile t(QString::fromStdString(unit.Path("/sys/devices/virtual/thermal/thermal_zone0/temp")));
        QVERIFY(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
        t.write("45500\n");
    }
    // A bridge that runs (this process stands in for it) and one that ended.
    {
        QFile f(QString::fromStdString(state));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("pid=") + QByteArray::number(getpid()) + "\nconnected=1\nconnects=3\n");
    }
    MxWebCountFailedLogin();
    MxWebCountFailedLogin();
    // The unit needs a moment before it counts as running, so this polls; r is taken only
    // afterwards, and the checks on it below see one single gathering.
    QTRY_COMPARE_WITH_TIMEOUT(ValueOf(MxWebMetrics(block).body, "mxswitch_unit_up"), 1.0, 10000);
    r = MxWebMetrics(block);
    QCOMPARE(ValueOf(r.body, "mxswitch_ports"), 16.0);
    // Running from its first second on (it answers before its uptime first moves).
    QVERIFY(ValueOf(r.body, "mxswitch_uptime_seconds") >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(ValueOf(MxWebMetrics(block).body, "mxswitch_uptime_seconds") >= 1, 10000);
    QCOMPARE(ValueOf(r.body, "mxswitch_temperature_celsius"), 45.5);
    QCOMPARE(ValueOf(r.body, "mxswitch_web_failed_logins_total"), 2.0);
    QCOMPARE(ValueOf(r.body, "mxswitch_mqtt_bridge_up"), 1.0);
    QCOMPARE(ValueOf(r.body, "mxswitch_mqtt_connected"), 1.0);
    QCOMPARE(ValueOf(r.body, "mxswitch_mqtt_connects_total"), 3.0);
    QString why;
    QVERIFY2(WellFormed(r.body, &why), qPrintable(why));

    const pid_t gone = fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it copied
    // from the parent.
    if (gone == 0) _exit(0);
    // Until it is reaped the ended child stays a zombie that still holds its pid; after waitpid
    // the pid is free.
    QVERIFY(waitpid(gone, nullptr, 0) == gone);
    {
        QFile f(QString::fromStdString(state));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("pid=") + QByteArray::number(gone) + "\nconnected=1\nconnects=1\n");
    }
    r = MxWebMetrics(block);
    // The file still says connected=1, but its pid is gone, so neither value may be taken from it.
    QCOMPARE(ValueOf(r.body, "mxswitch_mqtt_bridge_up"), 0.0);
    QCOMPARE(ValueOf(r.body, "mxswitch_mqtt_connected"), 0.0);

    QCOMPARE(unit.Stop(), 0);
    r = MxWebMetrics(block);
    QCOMPARE(ValueOf(r.body, "mxswitch_unit_up"), 0.0);
}

QTEST_GUILESS_MAIN(TestWebMetrics)
#include "tst_webmetrics.moc"
