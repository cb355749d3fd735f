// The installed board tree in a simulated board root: the init script starts the unit
// in its working directory with its output logged, the wrapper starts it again after a
// pause when it dies, and stop ends both. A picture request (SIGUSR1) sent while the unit
// starts ends neither the unit nor the wrapper. The MQTT bridge's script starts it only
// once setup.ini names a broker.
#include "core/mxconfig.h"
#include "mxsimroot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <sys/shm.h>

namespace {

bool Alive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Linux keeps an ended child of another process as a zombie until it is reaped; it
// counts as gone here.
bool Gone(pid_t pid)
{
    if (!Alive(pid)) return true;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    QByteArray s = stat.readAll();
    int close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) == "Z";
}

} // namespace

class TestBoardStart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsRestartsAndStops();
    void longLogMovesAside();
    void pictureRequestWhileStarting();
    void bridgeOnlyWithBroker_data();
    void bridgeOnlyWithBroker();

private:
    QString Path(const char* abs) const { return m_root + abs; }
    QByteArray Log() const;
    pid_t PidFile(const char* abs) const;
    // Runs the start script; returns its exit code and puts its output in out.
    int Init(const QString& action, QByteArray* out = nullptr, const char* script = "S90mxswitch");
    // Waits until the log holds at least count copies of what (bounded by timeoutMs).
    bool WaitLog(const QByteArray& what, int count, int timeoutMs);

    MxSimRoot m_board;
    QString m_root;
};

void TestBoardStart::initTestCase()
{
    std::string dir = MxSimRoot::MakeTempDir("mxboard-");
    std::string error;
    QVERIFY2(!dir.empty() && m_board.Create(dir, &error), error.c_str());
    m_root = QString::fromStdString(dir);

    // The release tree unpacked over the board root.
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(MX_CMAKE_COMMAND, {"--install", MX_BOARD_BUILD_DIR, "--prefix", m_root});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    // Board settings of the wrapper: no display here, and a short pause.
    QDir().mkpath(Path("/etc/default"));
    QVERIFY(MxSimRoot::WriteFile(Path("/etc/default/mxswitch").toStdString(),
                                 "QT_QPA_PLATFORM=offscreen\nMX_RESPAWN_PAUSE=2\n"));
}

void TestBoardStart::cleanupTestCase()
{
    if (m_root.isEmpty()) return;
    Init("stop");
    Init("stop", nullptr, "S92mxbridge");
    // Whatever a failed check left running must not respawn on its own.
    for (const char* f : {"/var/run/mxswitch-run.pid", "/var/run/mxswitch.pid", "/var/run/mxbridge-run.pid",
                          "/var/run/mxbridge.pid"}) {
        pid_t pid = PidFile(f);
        if (Alive(pid)) ::kill(pid, SIGKILL);
    }
    if (qEnvironmentVariableIsEmpty("MX_TEST_KEEP_ROOT")) QDir(m_root).removeRecursively();
}

QByteArray TestBoardStart::Log() const
{
    return QByteArray::fromStdString(MxSimRoot::ReadFile(Path("/var/log/mxswitch.log").toStdString()));
}

pid_t TestBoardStart::PidFile(const char* abs) const
{
    return pid_t(QByteArray::fromStdString(MxSimRoot::ReadFile(Path(abs).toStdString())).trimmed().toInt());
}

int TestBoardStart::Init(const QString& action, QByteArray* out, const char* script)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", m_root);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/bin/sh", {m_root + "/etc/init.d/" + script, action});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (out) *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool TestBoardStart::WaitLog(const QByteArray& what, int count, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (Log().count(what) >= count) return true;
        QThread::msleep(50);
    }
    return false;
}

void TestBoardStart::startsRestartsAndStops()
{
    QByteArray out;
    QCOMPARE(Init("start", &out), 0);
    QVERIFY2(out.contains("started"), out.constData());
    pid_t wrapper = PidFile("/var/run/mxswitch-run.pid");
    QVERIFY(Alive(wrapper));

    // The unit runs, printing into the log, in /home/app of the board root, on the
    // root's devices, with the shared block in this test's IPC namespace.
    QVERIFY2(WaitLog("t0 ", 1, 60000), Log().constData());
    pid_t unit = PidFile("/var/run/mxswitch.pid");
    QVERIFY(Alive(unit));
    QCOMPARE(QFileInfo(QString("/proc/%1/cwd").arg(unit)).canonicalFilePath(),
             QFileInfo(Path("/home/app")).canonicalFilePath());
    QString matrix = QFileInfo(QString::fromStdString(m_board.SlavePath(MxSimRoot::Matrix))).canonicalFilePath();
    bool matrixOpen = false;
    for (const QFileInfo& fd : QDir(QString("/proc/%1/fd").arg(unit)).entryInfoList(QDir::System | QDir::Files))
        matrixOpen = matrixOpen || fd.symLinkTarget() == matrix;
    QVERIFY2(matrixOpen, "the unit has not opened the board root's matrix port");
    QVERIFY(shmget(MX_SHM_KEY, 0, 0) >= 0);

    QCOMPARE(Init("start", &out), 0);
    QVERIFY2(out.contains("already running"), out.constData());
    QCOMPARE(PidFile("/var/run/mxswitch-run.pid"), wrapper);

    // A crash: the wrapper logs it and starts the unit again, but only after the pause.
    QElapsedTimer sinceCrash;
    sinceCrash.start();
    QCOMPARE(::kill(unit, SIGKILL), 0);
    QVERIFY2(WaitLog("unit ended by signal 9", 1, 20000), Log().constData());
    QVERIFY2(WaitLog("unit started", 2, 30000), Log().constData());
    QVERIFY2(sinceCrash.elapsed() >= 1500, "restarted without the pause");
    QVERIFY2(WaitLog("t0 ", 2, 60000), Log().constData());
    pid_t again = PidFile("/var/run/mxswitch.pid");
    QVERIFY(again != unit);
    QVERIFY(Alive(again));
    QCOMPARE(Init("status", &out), 0);

    // Stop ends the unit and the wrapper, and nothing starts again.
    QCOMPARE(Init("stop", &out), 0);
    QVERIFY2(out.contains("stopped"), out.constData());
    QVERIFY(Gone(again));
    QVERIFY(Gone(wrapper));
    QVERIFY(Log().trimmed().endsWith("stopped"));
    QCOMPARE(Init("status", &out), 3);
    QThread::msleep(2500);  // past the respawn pause: nothing starts again (absence is the point)
    QCOMPARE(Log().count("unit started"), 2);
}

void TestBoardStart::longLogMovesAside()
{
    const std::string old(8192, '~');
    QVERIFY(MxSimRoot::WriteFile(Path("/var/log/mxswitch.log").toStdString(), old));
    QVERIFY(MxSimRoot::WriteFile(Path("/etc/default/mxswitch").toStdString(),
                                 "QT_QPA_PLATFORM=offscreen\nMX_RESPAWN_PAUSE=2\nMX_LOG_MAX=4096\n"));
    QCOMPARE(Init("start"), 0);
    QVERIFY2(WaitLog("t0 ", 1, 60000), Log().constData());
    QCOMPARE(Init("stop"), 0);
    QCOMPARE(MxSimRoot::ReadFile(Path("/var/log/mxswitch.log.1").toStdString()), old);
    QVERIFY(!Log().contains('~'));
    QVERIFY(Log().startsWith("mxswitch-run: "));
}

// SIGUSR1 from the moment the wrapper has forked the unit (its pid file is written right
// after the fork) and on through the unit's start, to the unit and to the wrapper, at
// each of several restarts: the unit comes up and stays, and its own handler then takes
// the signal (it saves the picture).
void TestBoardStart::pictureRequestWhileStarting()
{
    QVERIFY(MxSimRoot::WriteFile(Path("/etc/default/mxswitch").toStdString(),
                                 "QT_QPA_PLATFORM=offscreen\nMX_RESPAWN_PAUSE=1\n"));
    const QString picture = Path("/tmp/screen.png");
    QCOMPARE(Init("start"), 0);
    const pid_t wrapper = PidFile("/var/run/mxswitch-run.pid");
    // The script returns well after the wrapper's first start: the starts checked are
    // the restarts after a crash, which this test sees from their first moment.
    pid_t last = PidFile("/var/run/mxswitch.pid");
    QVERIFY(Alive(last));
    for (int round = 0; round < 3; ++round) {
        const int crashes = Log().count("unit ended by signal 9");
        QCOMPARE(::kill(last, SIGKILL), 0);
        QElapsedTimer t;
        t.start();
        pid_t unit = 0;
        while ((unit = PidFile("/var/run/mxswitch.pid")) <= 0 || unit == last) {
            QVERIFY2(t.elapsed() < 30000, Log().constData());
            QThread::usleep(200);  // a short poll: the new pid is to be caught at once
        }
        const int starts = Log().count("t0 ");
        QElapsedTimer burst;
        burst.start();
        while (burst.elapsed() < 300) {
            ::kill(unit, SIGUSR1);
            ::kill(wrapper, SIGUSR1);
            QThread::usleep(1000);  // the requests' pace: one a millisecond is the point
        }
        QVERIFY2(WaitLog("t0 ", starts + 1, 60000), Log().constData());
        QVERIFY2(!Log().contains("unit ended by signal 10"), Log().constData());
        QVERIFY2(Alive(unit) && PidFile("/var/run/mxswitch.pid") == unit, Log().constData());
        QVERIFY(!Gone(wrapper));
        QCOMPARE(Log().count("unit ended by signal 9"), crashes + 1);
        if (round == 0) {
            QFile::remove(picture);
            QCOMPARE(::kill(unit, SIGUSR1), 0);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(picture), 30000);
        }
        last = unit;
    }
    QCOMPARE(Init("stop"), 0);
    QVERIFY(Gone(wrapper));
}

void TestBoardStart::bridgeOnlyWithBroker_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<bool>("on");
    // Port 1 on loopback: nothing answers, and the bridge keeps trying.
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("no mqtt section") << QByteArray("[system]\nport=4\n") << false;
    QTest::newRow("empty broker") << QByteArray("[mqtt]\nbroker=\n") << false;
    QTest::newRow("blanks only") << QByteArray("[mqtt]\nbroker =  \r\n") << false;
    QTest::newRow("broker of another section") << QByteArray("[web]\nbroker=127.0.0.1:1\n[mqtt]\n") << false;
    QTest::newRow("broker") << QByteArray("[system]\nport=4\n[mqtt]\nbroker=127.0.0.1:1\n") << true;
    QTest::newRow("blanks, quotes, CRLF")
        << QByteArray("[mqtt]\r\n  broker = \"127.0.0.1:1\"  \r\nprefix=x\r\n") << true;
}

void TestBoardStart::bridgeOnlyWithBroker()
{
    QFETCH(QByteArray, setup);
    QFETCH(bool, on);
    if (!QFile::exists(Path("/home/app/mxbridge"))) QSKIP("no mxbridge in this build (no libmosquitto)");
    const QString ini = Path("/home/app/config/setup.ini");
    QFile::remove(ini);
    if (!setup.isEmpty()) QVERIFY(MxSimRoot::WriteFile(ini.toStdString(), setup.toStdString()));
    QFile::remove(Path("/var/log/mxbridge.log"));

    QByteArray out;
    QCOMPARE(Init("start", &out, "S92mxbridge"), 0);
    if (!on) {
        QVERIFY2(out.contains("mxbridge: off"), out.constData());
        QVERIFY(!QFile::exists(Path("/var/run/mxbridge-run.pid")));
        QCOMPARE(Init("status", nullptr, "S92mxbridge"), 3);
        return;
    }
    QVERIFY2(out.contains("mxbridge: started"), out.constData());
    const pid_t wrapper = PidFile("/var/run/mxbridge-run.pid");
    QVERIFY(Alive(wrapper));
    // The wrapper runs the bridge itself (once its child has become it).
    QTRY_VERIFY_WITH_TIMEOUT(Alive(PidFile("/var/run/mxbridge.pid")), 30000);
    const pid_t bridge = PidFile("/var/run/mxbridge.pid");
    const auto args = [bridge] {
        QFile f(QString("/proc/%1/cmdline").arg(bridge));
        return f.open(QIODevice::ReadOnly) ? f.readAll().split('\0') : QList<QByteArray>();
    };
    QTRY_VERIFY_WITH_TIMEOUT(args().contains("./mxbridge"), 10000);
    QCOMPARE(Init("status", nullptr, "S92mxbridge"), 0);
    QCOMPARE(Init("start", &out, "S92mxbridge"), 0);
    QVERIFY2(out.contains("already running"), out.constData());

    QCOMPARE(Init("stop", &out, "S92mxbridge"), 0);
    QVERIFY2(out.contains("mxbridge: stopped"), out.constData());
    QVERIFY(Gone(wrapper));
    QVERIFY(Gone(bridge));
}

QTEST_GUILESS_MAIN(TestBoardStart)
#include "tst_boardstart.moc"
