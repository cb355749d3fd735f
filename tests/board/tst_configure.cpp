// mxconfigure, the installer's command, run as an installer runs it on a fresh board
// root: the files it writes, the real unit started on them (port count, baud rate,
// router port, network addresses, touch or front panel), and every value the unit
// would not take as it stands refused with its reason and nothing written.
#include "../protocols/mxwire.h"
#include "mxtestunit.h"

#include <QProcess>
#include <QSettings>
#include <QtTest>
#include <unistd.h>

namespace {

// One finished run of the tool. The code stays -1 unless the process ended by itself, so a crash
// or a timeout can match neither the 0 nor the 2 the tests expect.
struct Run {
    int code = -1;
    QByteArray out, err;
};

// Runs the tool to its end against the unit's own board directory, passed as --root ahead of the
// caller's arguments. It does not judge the result: a refusal is a normal outcome here, and the
// callers check the code.
Run Configure(MxTestUnit& unit, const QStringList& args)
{
    QProcess p;
    p.start(MX_CONFIGURE_BIN, QStringList{"--root", QString::fromStdString(unit.Board().Dir())} + args);
    Run r;
    // Not started or still running after a minute: code stays -1 and both outputs empty. Leaving
    // the function destroys the QProcess, which kills a process still running.
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A missing file reads the same as an empty one, so a comparison through this function cannot tell
// the two apart.
QByteArray File(MxTestUnit& unit, const char* abs)
{
    QFile f(QString::fromStdString(unit.Path(abs)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file a refused run could have touched.
QByteArray Files(MxTestUnit& unit)
{
    // The separators keep the four contents apart, so text moving from the end of one file to the
    // start of the next still shows as a difference.
    return File(unit, "/home/app/config/setup.ini") + '|' + File(unit, "/etc/eth0.conf") + '|' +
           File(unit, "/etc/eth1.conf") + '|' + File(unit, "/home/app/config/display.env");
}

// An INI file's keys as sorted "key=value" lines; empty when there is no file.
QStringList IniLines(MxTestUnit& unit, const char* abs)
{
    QStringList lines;
    const QString path = QString::fromStdString(unit.Path(abs));
    if (!QFile::exists(path)) return lines;
    QSettings ini(path, QSettings::IniFormat);
    for (const QString& key : ini.allKeys()) lines << key + "=" + ini.value(key).toString();
    // Sorted, so the order within the file does not matter; the expected lists must therefore be
    // written in sorted order too.
    lines.sort();
    return lines;
}

} // namespace

// Each test, and each data row, makes its own MxTestUnit, so no row depends on files written by
// another.
class TestConfigure : public QObject {
    Q_OBJECT
private slots:
    void unitStartsWithWhatWasWritten();
    void frontPanel();
    void networkFilesBoth_data();
    void networkFilesBoth();
    void refusesWhatTheUnitWouldChange_data();
    void refusesWhatTheUnitWouldChange();
};

// Two runs of the tool, then one start of the unit on the result. The values are checked in the
// shared block first and then from outside, over the text port and the router port.
void TestConfigure::unitStartsWithWhatWasWritten()
{
    MxTestUnit unit;
    const Run r = Configure(unit, {"--ports", "16", "--scenes", "20", "--touch", "--baudrate", "9600",
                                   "--router-port", "9991", "--web-port", "8080", "--eth0-address", "10.1.2.3",
                                   "--eth0-netmask", "255.255.0.0", "--eth0-gateway", "10.1.0.1",
                                   "--touch-device", "/dev/input/event1", "--touch-rotate", "90", "--show"});
    QVERIFY2(r.code == 0, r.err.constData());
    // The newlines on both sides make each match a whole line: "control ports 16" would not pass
    // for "ports 16".
    QVERIFY2(r.out.contains("\nports 16\n") && r.out.contains("\ncontrol ports 9600 baud\n"), r.out.constData());
    QVERIFY(File(unit, "/home/app/config/display.env")
                .contains("\nQT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS=/dev/input/event1:rotate=90\n"));
    // A second run changes only what it names.
    QCOMPARE(Configure(unit, {"--scenes", "30"}).code, 0);

    QVERIFY(unit.Start());
    MxConfig* b = unit.Block();
    QCOMPARE(MxShared(b->nPort), 16);
    // 30 comes from the second run, while the 16 ports above come from the first: together they
    // show that the second run replaced one value and kept the other.
    QCOMPARE(MxShared(b->nScene), 30);
    QCOMPARE(MxShared(b->nBaudrate), 9600);
    QCOMPARE(QByteArray(b->acEth0Address), QByteArray("10.1.2.3"));
    QCOMPARE(QByteArray(b->acEth0Gateway), QByteArray("10.1.0.1"));
    // No argument named eth1; it has its factory address.
    QCOMPARE(QByteArray(b->acEth1Address), QByteArray("192.168.1.80"));
    MxWire tcp(unit, MxWire::Tcp);
    // Two commands in one write, a switch and a query. 16 is the highest input with 16 ports. The
    // replies are "OK." (3 bytes) and "3x16." (5), hence the 8 bytes read.
    tcp.Send("3x16.3?.");
    QCOMPARE(tcp.Read(8, 20000), QByteArray("OK.3x16."));
    const int router = MxWire::ConnectTcp(9991, 20000);
    QVERIFY(router >= 0);
    const QByteArray prelude = MxReadUntil(router, "END PRELUDE:\n\n", 20000);
    // Closed before the check, since a failing QVERIFY2 returns from the test at once and would
    // leave the descriptor open.
    close(router);
    QVERIFY2(prelude.contains("Video outputs: 16\n"), prelude.constData());
    QCOMPARE(unit.Stop(), 0);
}

void TestConfigure::frontPanel()
{
    // 40 is the most the front panel takes; the refusal rows below try 41.
    MxTestUnit unit;
    QCOMPARE(Configure(unit, {"--ports", "40", "--front-panel"}).code, 0);
    QVERIFY(unit.Start());
    QCOMPARE(MxShared(unit.Block()->nPort), 40);
    // Front-panel mode: the panel forces "never sleep" at start.
    QTRY_COMPARE_WITH_TIMEOUT(MxShared(unit.Block()->nSleep), 4, 20000);
    QCOMPARE(unit.Stop(), 0);
}

void TestConfigure::networkFilesBoth_data()
{
    QTest::addColumn<QStringList>("eth0Before");
    QTest::addColumn<QStringList>("eth1Before");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("eth0After");
    QTest::addColumn<QStringList>("eth1After");
    // As a "before" value the empty list means that no file is made; as an "after" value it
    // matches a file that is absent.
    const QStringList none;
    const QStringList factory1{"IP/ADDRESS=192.168.1.80", "IP/GATEWAY=192.168.1.1", "IP/NETMASK=255.255.255.0"};
    // Kept whole, with a key of the board's own that the unit does not know.
    const QStringList own1{"IP/ADDRESS=10.9.0.5", "IP/DNS=10.9.0.2", "IP/GATEWAY=10.9.0.1", "IP/NETMASK=255.255.0.0"};
    const QStringList own0{"IP/ADDRESS=10.1.2.3", "IP/GATEWAY=10.1.0.1", "IP/NETMASK=255.255.0.0"};
    QTest::newRow("eth0 given, no files: eth1 with the factory values")
        << none << none
        << QStringList{"--eth0-address", "10.1.2.3", "--eth0-netmask", "255.255.0.0", "--eth0-gateway", "10.1.0.1"}
        << 0 << own0 << factory1;
    QTest::newRow("eth0 gateway given: eth0 factory values, eth1 file kept")
        << none << own1 << QStringList{"--eth0-gateway", "192.168.0.254"} << 0
        << QStringList{"IP/ADDRESS=192.168.0.80", "IP/GATEWAY=192.168.0.254", "IP/NETMASK=255.255.255.0"} << own1;
    QTest::newRow("eth1 address given: eth0 file kept")
        << own0 << none << QStringList{"--eth1-address", "192.168.1.81"} << 0
        << own0 << QStringList{"IP/ADDRESS=192.168.1.81", "IP/GATEWAY=192.168.1.1", "IP/NETMASK=255.255.255.0"};
    QTest::newRow("no network value: no network file")
        << none << none << QStringList{"--ports", "8"} << 0 << none << none;
    // eth1 has a file beforehand, so the row also shows that a bad eth0 value leaves the other
    // interface's file alone.
    QTest::newRow("eth0 refused: neither file written")
        << none << own1 << QStringList{"--eth0-address", "10.1.2"} << 2 << none << own1;
}

// Any network value writes both files, each with its three keys; the interface not
// named keeps what it has.
void TestConfigure::networkFilesBoth()
{
    QFETCH(QStringList, eth0Before);
    QFETCH(QStringList, eth1Before);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QStringList, eth0After);
    QFETCH(QStringList, eth1After);
    MxTestUnit unit;
    if (!eth0Before.isEmpty()) MxWriteIni(unit.Path("/etc/eth0.conf"), eth0Before);
    if (!eth1Before.isEmpty()) MxWriteIni(unit.Path("/etc/eth1.conf"), eth1Before);
    const QByteArray before = Files(unit);
    const Run r = Configure(unit, args);
    QVERIFY2(r.code == code, r.err.constData());
    QCOMPARE(IniLines(unit, "/etc/eth0.conf"), eth0After);
    QCOMPARE(IniLines(unit, "/etc/eth1.conf"), eth1After);
    // Stricter than the sorted keys above: a refused run must leave the bytes as they were, in
    // setup.ini and display.env too. A successful run may rewrite them.
    if (code != 0) QCOMPARE(Files(unit), before);
}

// Each reason is a fragment that the error output must contain, not the whole message.
void TestConfigure::refusesWhatTheUnitWouldChange_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("too many ports") << QStringList{"--ports", "161"} << "ports 161: the unit takes 2 to 160 and would run with 160";
    QTest::newRow("one port") << QStringList{"--ports", "1"} << "would run with 2";
    QTest::newRow("ports not a number") << QStringList{"--ports", "16x"} << "ports '16x': not a number";
    QTest::newRow("too few scenes") << QStringList{"--scenes", "9"} << "scenes 9: the unit takes 10 to 40";
    QTest::newRow("too many scenes") << QStringList{"--scenes", "41"} << "would run with 40";
    QTest::newRow("unknown rate") << QStringList{"--baudrate", "14400"} << "not a rate the unit takes; it would run the control ports at 115200";
    QTest::newRow("rate off") << QStringList{"--baudrate", "-1"} << "it would run the control ports at 115200";
    QTest::newRow("rate kept, port at 115200") << QStringList{"--baudrate", "96000"} << "opens the control ports at 115200";
    // 41 is within the 2 to 160 the unit takes, so only the panel's own limit refuses it.
    QTest::newRow("front panel, 41 ports") << QStringList{"--ports", "41", "--front-panel"} << "the panel serves at most 40";
    QTest::newRow("both interfaces") << QStringList{"--touch", "--front-panel"} << "one or the other";
    QTest::newRow("router port past the last") << QStringList{"--router-port", "65536"} << "the unit would use 9990";
    QTest::newRow("router port negative") << QStringList{"--router-port", "-5"} << "router port -5: not a port";
    QTest::newRow("router on the text port") << QStringList{"--router-port", "5000"} << "text commands' TCP port";
    // Only the web port is given: it collides with 9990, the router port in force when none is
    // set.
    QTest::newRow("web on the router port") << QStringList{"--web-port", "9990"} << "both 9990";
    QTest::newRow("web port past the last") << QStringList{"--web-port", "70000"} << "web port 70000: not a port";
    QTest::newRow("address") << QStringList{"--eth0-address", "10.1.2"} << "eth0: address '10.1.2' is no dotted IPv4";
    // The set bits must be contiguous from the left; here a zero byte stands between two full
    // ones.
    QTest::newRow("netmask with a hole") << QStringList{"--eth1-netmask", "255.0.255.0"} << "eth1: netmask 255.0.255.0 is not a run";
    QTest::newRow("gateway elsewhere") << QStringList{"--eth0-gateway", "10.0.0.1"} << "gateway 10.0.0.1 is outside 192.168.0.80/255.255.255.0";
    QTest::newRow("broadcast address") << QStringList{"--eth0-address", "192.168.0.255"} << "broadcast";
    // The device is joined with ":rotate=" in display.env, so a colon in the name would bring in
    // an option of its own.
    QTest::newRow("touch device") << QStringList{"--touch-device", "/dev/input/event0:rotate=90"} << "/dev/input/<name>";
    // Begins with /dev/input/ but resolves to /dev/sda, so a test of the prefix alone would let it
    // through.
    QTest::newRow("touch device outside") << QStringList{"--touch-device", "/dev/input/../sda"} << "/dev/input/<name>";
    QTest::newRow("rotation") << QStringList{"--touch-rotate", "45"} << "0, 90, 180 or 270";
    QTest::newRow("frame buffer") << QStringList{"--framebuffer", "/tmp/fb"} << "/dev/fbN";
    // One bad value stops the good ones too.
    QTest::newRow("good and bad") << QStringList{"--ports", "16", "--scenes", "5"} << "scenes 5:";
}

void TestConfigure::refusesWhatTheUnitWouldChange()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    MxTestUnit unit;
    // Valid settings are put in place first, so that a refused run has something to damage and the
    // comparison at the end is not between empty files.
    unit.SetSetup({"system/port=8", "system/beep=1"});
    const QByteArray before = Files(unit);
    const Run r = Configure(unit, args);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(reason.toUtf8()), r.err.constData());
    // The closing line must come last, after the reasons.
    QVERIFY2(r.err.endsWith("mxconfigure: nothing written\n"), r.err.constData());
    QCOMPARE(Files(unit), before);
}

QTEST_GUILESS_MAIN(TestConfigure)
#include "tst_configure.moc"
