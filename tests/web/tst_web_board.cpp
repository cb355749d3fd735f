// The web interface as the board runs it: the release tree installed over a board
// root, the unit and mxweb started by their init scripts with the respawn wrapper.
// mxweb comes back after it dies, and follows the unit through a restart by its
// script without a page being reloaded.
#include "mxwebfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <csignal>

namespace {

// Installs the built tree into a temporary root and runs its init scripts there, then watches the
// result through HTTP, a WebSocket and the pid files. Init runs a script with MX_ROOT set to that
// root; PidFile reads back which process it left, and Alive asks the system about it with signal
// 0, which delivers nothing. Alive turns down 0 and negative numbers first, because kill() takes
// those as process groups. Both tests use the processes initTestCase started, and cleanupTestCase
// stops them before removing the tree.
bool Alive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

} // namespace

class TestWebBoard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsAndRespawns();
    void followsTheUnitsRestart();

private:
    // Plain joining, so the argument has to begin with a slash.
    QString Path(const char* abs) const { return m_root + abs; }
    pid_t PidFile(const char* abs) const;
    int Init(const char* script, const QString& action);

    MxSimRoot m_board;
    QString m_root;
};

void TestWebBoard::initTestCase()
{
    std::string dir = MxSimRoot::MakeTempDir("mxwebboard-");
    std::string error;
    QVERIFY2(!dir.empty() && m_board.Create(dir, &error), error.c_str());
    // Set only once the root exists; cleanupTestCase takes an empty m_root to mean there is
    // nothing to stop or remove.
    m_root = QString::fromStdString(dir);
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(MX_CMAKE_COMMAND, {"--install", MX_BOARD_BUILD_DIR, "--prefix", m_root});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    // The page is required only if the source tree has one; without it the install is accepted as
    // it is.
    QVERIFY(QFile::exists(Path("/home/app/web/index.html")) || !QFile::exists(MX_TEST_SOURCE_DIR "/web/index.html"));
    QDir().mkpath(Path("/etc/default"));
    for (const char* f : {"/etc/default/mxswitch", "/etc/default/mxweb"})
        QVERIFY(MxSimRoot::WriteFile(Path(f).toStdString(), "QT_QPA_PLATFORM=offscreen\nMX_RESPAWN_PAUSE=1\n"));
    // The port has to be the one the fixture's HTTP and WebSocket helpers use, and 4 ports is what
    // startsAndRespawns expects to read back.
    MxWriteIni(Path("/home/app/config/setup.ini").toStdString(),
               {"system/port=4", "web/port=" + QString::number(kMxWebTestPort)});
    QCOMPARE(Init("S90mxswitch", "start"), 0);
    QCOMPARE(Init("S91mxweb", "start"), 0);
}

void TestWebBoard::cleanupTestCase()
{
    // With an empty root the paths below would be the host's own /var/run files, and QDir would
    // remove the current directory.
    if (m_root.isEmpty()) return;
    Init("S91mxweb", "stop");
    Init("S90mxswitch", "stop");
    // Whatever still runs after the stop scripts is killed, so that no process outlives the test
    // or writes into the tree during its removal.
    for (const char* f : {"/var/run/mxweb-run.pid", "/var/run/mxweb.pid", "/var/run/mxswitch-run.pid",
                          "/var/run/mxswitch.pid"}) {
        const pid_t pid = PidFile(f);
        if (Alive(pid)) ::kill(pid, SIGKILL);
    }
    if (qEnvironmentVariableIsEmpty("MX_TEST_KEEP_ROOT")) QDir(m_root).removeRecursively();
}

pid_t TestWebBoard::PidFile(const char* abs) const
{
    // Text that is not a number becomes 0, which Alive reports as not running.
    return pid_t(QByteArray::fromStdString(MxSimRoot::ReadFile(Path(abs).toStdString())).trimmed().toInt());
}

// Returns the script's exit code, or -1 if it ran over 60 seconds or crashed, so comparing with 0
// covers every kind of failure.
int TestWebBoard::Init(const char* script, const QString& action)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", m_root);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/bin/sh", {Path("/etc/init.d/") + script, action});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestWebBoard::startsAndRespawns()
{
    QTRY_VERIFY_WITH_TIMEOUT(MxHttp("GET", "/api/state").Json().value("running").toBool(), 30000);
    QCOMPARE(MxHttp("GET", "/api/state").Json().value("ports").toInt(), 4);
    // Kept for comparison: the pid file may go on naming the killed process for a while, so the
    // wait below asks for a different number that is also alive.
    const pid_t web = PidFile("/var/run/mxweb.pid");
    QVERIFY(Alive(web));
    ::kill(web, SIGKILL);
    // The wrapper starts it again, and it answers as before.
    QTRY_VERIFY_WITH_TIMEOUT(PidFile("/var/run/mxweb.pid") != web && Alive(PidFile("/var/run/mxweb.pid")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(MxHttp("GET", "/api/state").Json().value("running").toBool(), 30000);
    // Signal 9 is the SIGKILL sent above, so the log shows that this very death was noticed.
    QVERIFY(MxSimRoot::ReadFile(Path("/var/log/mxweb.log").toStdString()).find("ended by signal 9") != std::string::npos);
}

void TestWebBoard::followsTheUnitsRestart()
{
    MxWebSocket page;
    QVERIFY(page.Open());
    // Starts from a known running state, so the false and true awaited after the restart show the
    // page both the stop and the return over one socket.
    QVERIFY(page.WaitFor("running", true, 10000));
    QCOMPARE(Init("S90mxswitch", "restart"), 0);
    QVERIFY(page.WaitFor("running", false, 30000));
    QVERIFY(page.WaitFor("running", true, 60000));
    // Shows that the returned unit takes commands as well as being reported. Only output 2
    // changes: from 1 1 1 1 the page would get 1 3 1 1.
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":2,"input":3}]})").status, 200);
    QVERIFY(page.WaitFor("routes", MxWebRoutes({page.State().value("routes").toArray().at(0).toInt(), 3,
                                                page.State().value("routes").toArray().at(2).toInt(),
                                                page.State().value("routes").toArray().at(3).toInt()}),
                         10000));
}

QTEST_GUILESS_MAIN(TestWebBoard)
#include "tst_web_board.moc"
