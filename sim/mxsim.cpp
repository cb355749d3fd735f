// The board simulator: makes a board root, plays the devices around the unit and
// runs mxswitch inside it. See README.md for the options.
#include "platform/mxboardfacts.h"
#include "mxgpiomonitor.h"
#include "mxmatrixmonitor.h"
#include "mxptybridge.h"
#include "mxscreenshot.h"
#include "mxsimroot.h"
#include "mxsimweb.h"
#include "mxvirtualpanel.h"
#include "platform/mxquitsignals.h"
#include "protocols/mxrouterid.h"

#include <QCommandLineParser>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace {

// What the command line asks for, as main uses it. An empty root makes main create a temporary
// one, and an empty web, mqtt or screenshot turns that part off.
struct Options {
    QString root;
    QString unit;
    QString web;  // the mxweb executable; empty with --no-web
    QString mqtt; // --mqtt HOST:PORT: mxbridge beside the unit, on that broker
    QStringList settings;  // key=value for setup.ini
    QString screenshot;    // picture of the unit's window, taken after `after` seconds
    double after = 10;
    bool quit = false;     // stop once that picture is saved
    bool tls = false;      // --tls: the web interface over HTTPS
    MxPanelOptions panel;
};

// Reads the command line into Options. The short options for setup.ini become section/key=value
// strings in settings, which main writes in list order, so for the same key the later entry wins.
Options ParseOptions(const QCoreApplication& app)
{
    QCommandLineParser p;
    p.setApplicationDescription("Runs the switcher unit on a simulated board.");
    p.addHelpOption();
    p.addOption({"root", "Board root folder (default: a new folder under the cache).", "dir"});
    p.addOption({"unit", "The mxswitch executable (default: beside mxsim).", "path"});
    p.addOption({"web", "The mxweb executable (default: beside mxsim).", "path"});
    p.addOption({"no-web", "Do not start the web interface."});
    p.addOption({"tls", "Serve the web interface over HTTPS (web/tls=1; web/tlsport 8443 unless set)."});
    p.addOption({"mqtt", "Write mqtt/broker to setup.ini and start mxbridge (beside mxsim) on that broker.",
                 "host:port"});
    p.addOption({"ports", "Write system/port to setup.ini before the start.", "n"});
    p.addOption({"scenes", "Write system/scene to setup.ini before the start.", "n"});
    p.addOption({"keypad", "Write system/keypad to setup.ini (1 = front panel).", "n"});
    p.addOption({"baudrate", "Write system/baudrate to setup.ini.", "n"});
    p.addOption({"set", "Write section/key=value to setup.ini before the start.", "key=value"});
    p.addOption({"screenshot", "Save a picture of the unit's window to this PNG file (after --after seconds; "
                               "later pictures on SIGUSR1 to mxsim or Enter on its terminal).", "file"});
    p.addOption({"after", "Seconds before the --screenshot picture (default 10: every page is built).", "seconds"});
    p.addOption({"quit", "Stop the unit and mxsim once the --screenshot picture is saved."});
    // The panel adds its own options, and has to do so before process(), which ends the program
    // with a message on an option it does not know.
    MxVirtualPanel::AddOptions(p);
    p.process(app);

    Options o;
    o.root = p.value("root");
    o.unit = p.value("unit");
    if (o.unit.isEmpty()) o.unit = QCoreApplication::applicationDirPath() + "/mxswitch";
    // --no-web wins over --web. Main has no separate flag for this: it tests whether web is empty.
    o.web = p.isSet("no-web") ? QString() : p.value("web");
    o.tls = p.isSet("tls");
    if (o.web.isEmpty() && !p.isSet("no-web")) o.web = QCoreApplication::applicationDirPath() + "/mxweb";
    // Two options differ from their keys: --ports 16 becomes system/port=16 and --scenes 8 becomes
    // system/scene=8, while keypad and baudrate keep their names.
    for (const char* k : {"ports", "scenes", "keypad", "baudrate"}) {
        if (!p.isSet(k)) continue;
        QString key = QString(k) == "ports" ? "port" : QString(k) == "scenes" ? "scene" : QString(k);
        o.settings << "system/" + key + "=" + p.value(k);
    }
    // Appended after the short options, so --set system/port=8 overrides --ports 16; the broker
    // from --mqtt comes later still and overrides a --set of mqtt/broker.
    o.settings << p.values("set");
    o.mqtt = p.value("mqtt");
    if (!o.mqtt.isEmpty()) o.settings << "mqtt/broker=" + o.mqtt;
    o.screenshot = p.isSet("screenshot") ? QFileInfo(p.value("screenshot")).absoluteFilePath() : QString();
    if (p.isSet("after")) o.after = p.value("after").toDouble();
    o.quit = p.isSet("quit");
    o.panel = MxVirtualPanel::TakeOptions(p);
    return o;
}

void Say(const QString& text)
{
    // Flushed line by line, because standard output is fully buffered when it goes to a pipe or a
    // file.
    std::printf("mxsim: %s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

// Order matters here: the board root, then setup.ini, then the devices, then the unit that opens
// them, and last the web interface and the bridge. The objects live on this stack and go in
// reverse order, so the monitors and the pty bridges end before the board whose masters they were
// given.
int main(int argc, char** argv)
{
    // A window for the front panel when there is a display; offscreen otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The constructor picks the display platform, so the variable above has to be set before it.
    QApplication app(argc, argv);
    Options opt = ParseOptions(app);

    if (opt.root.isEmpty()) {
        QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        // The folder in the user's cache is preferred; the system's temporary folder serves when
        // there is no cache or mxsim cannot be created in it.
        QString base = (!cache.isEmpty() && QDir().mkpath(cache + "/mxsim")) ? cache + "/mxsim" : QDir::tempPath();
        // MakeTempDir takes just a prefix, so the base folder goes by way of the environment. The
        // programs started below inherit the variable as well, since their environments are copied
        // from this process.
        qputenv("TMPDIR", base.toLocal8Bit());
        opt.root = QString::fromStdString(MxSimRoot::MakeTempDir("root-"));
    }
    MxSimRoot board;
    std::string error;
    // The root is still empty when no temporary folder could be made; Create is not tried then.
    if (opt.root.isEmpty() || !board.Create(opt.root.toStdString(), &error)) {
        std::fprintf(stderr, "mxsim: cannot make the board root: %s\n", error.c_str());
        return 1;
    }
    if (!opt.settings.isEmpty()) {
        // The braces matter: QSettings writes its changes to the file at the latest when it is
        // destroyed, which is here before the unit starts and reads them.
        QSettings ini(QString::fromStdString(board.Path(MX_PATH_SETUP)), QSettings::IniFormat);
        for (const QString& kv : opt.settings) {
            // Split at the first '=', so a value may hold more of them: mqtt/user=a=b gives the
            // key mqtt/user and the value a=b. Entries without '=' or without a key are passed
            // over.
            int eq = kv.indexOf('=');
            if (eq > 0) ini.setValue(kv.left(eq), kv.mid(eq + 1));
        }
    }
    const QString setupIni = QString::fromStdString(board.Path("/home/app/config/setup.ini"));
    // Runs after the settings above, so a web/port given with --set is kept.
    if (!opt.web.isEmpty()) MxSimWeb::SetDefaultPort(setupIni);
    if (opt.tls) {
        QSettings ini(setupIni, QSettings::IniFormat);
        ini.setValue("web/tls", 1);
        if (!ini.contains("web/tlsport")) ini.setValue("web/tlsport", 8443);
    }
    Say("board root " + opt.root);

    MxMatrixMonitor matrix(board.Master(MxSimRoot::Matrix));
    MxGpioMonitor gpio(QString::fromStdString(board.Path(MX_PATH_GPIO)));
    MxPtyBridge control0(board.Master(MxSimRoot::Control0));
    MxPtyBridge control1(board.Master(MxSimRoot::Control1));
    Say(QString("control port 0 (ttymxc3): open %1 with a terminal program").arg(QString::fromStdString(control0.UserPath())));
    Say(QString("control port 1 (ttymxc4): open %1 with a terminal program").arg(QString::fromStdString(control1.UserPath())));
    // Read back from setup.ini rather than from the options, as the port may come from --set or
    // from a root used before; 0 means there is nothing to announce.
    const int routerPort = MxRouterPortValue(
        QSettings(QString::fromStdString(board.Path(MX_PATH_SETUP)), QSettings::IniFormat).value("system/routerport"));
    if (routerPort) Say(QString("router protocol: point a router control client at 127.0.0.1 port %1").arg(routerPort));

    // Comes after the settings are written, since they decide whether the unit has a front panel.
    // The pointer is null in the other modes.
    auto panel = MxVirtualPanel::Create(board, opt.panel, QFileInfo(opt.unit).absolutePath());

    QProcess unit;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", opt.root);
    if (!env.contains("QT_QPA_PLATFORM") && !env.contains("DISPLAY") && !env.contains("WAYLAND_DISPLAY"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    unit.setProcessEnvironment(env);
    unit.setWorkingDirectory(QFileInfo(opt.unit).absolutePath());
    // One stream for both outputs of the unit, so its error lines reach the handler below in order
    // with the others.
    unit.setProcessChannelMode(QProcess::MergedChannels);
    MxScreenshot shots(opt.root, opt.screenshot);
    QObject::connect(&unit, &QProcess::readyRead, [&unit, &shots] {
        // Whole lines first; what is left without a newline is printed at once as a line of its
        // own instead of being held back.
        while (unit.canReadLine() || unit.bytesAvailable()) {
            QByteArray line = unit.canReadLine() ? unit.readLine() : unit.readAll();
            if (line.startsWith("t0 ")) shots.UnitReady();
            std::printf("unit   | %s%s", line.constData(), line.endsWith('\n') ? "" : "\n");
        }
        std::fflush(stdout);
    });
    // The unit's exit code becomes that of mxsim. When the unit is stopped at the end of main this
    // still prints its line, but exit() then changes nothing: the loop is over and result is set.
    QObject::connect(&unit, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     [](int code, QProcess::ExitStatus) {
                         Say(QString("unit ended with %1").arg(code));
                         QCoreApplication::exit(code);
                     });
    unit.start(opt.unit, QStringList());
    if (!unit.waitForStarted(5000)) {
        std::fprintf(stderr, "mxsim: cannot start %s\n", opt.unit.toLocal8Bit().constData());
        return 1;
    }
    Say(QString("unit %1 running (pid %2); Ctrl-C stops it").arg(opt.unit).arg(unit.processId()));

    MxSimWeb web;
    // 0 means the web interface is switched off in setup.ini; then it is neither started nor
    // reported as failed.
    const int webPort = MxSimWeb::Port(setupIni);
    if (!opt.web.isEmpty() && webPort && web.Start(opt.web, opt.root))
        Say(opt.tls ? QString("web interface: open https://127.0.0.1:%1/")
                          .arg(QSettings(setupIni, QSettings::IniFormat).value("web/tlsport").toInt())
                    : QString("web interface: open http://127.0.0.1:%1/").arg(webPort));
    else if (!opt.web.isEmpty() && webPort)
        Say("the web interface " + opt.web + " did not start");

    // The same process wrapper, used for mxbridge. Like web it is stopped by its destructor when
    // main returns, after the unit has been stopped.
    MxSimWeb bridge;
    if (!opt.mqtt.isEmpty() && bridge.Start(QCoreApplication::applicationDirPath() + "/mxbridge", opt.root, "bridge"))
        Say("MQTT bridge on " + opt.mqtt + " (topics: docs/facility.md)");
    else if (!opt.mqtt.isEmpty())
        Say("the MQTT bridge " + QCoreApplication::applicationDirPath() + "/mxbridge did not start");

    // The pid has to be known before the first request, which is sent to the unit as a signal.
    shots.SetUnit(unit.processId());
    shots.ListenForRequests();
    QObject::connect(&shots, &MxScreenshot::Done, [&opt](const QString& path) {
        Say(path.isEmpty() ? QString("the unit saved no picture") : "picture of the window: " + path);
        // --quit has no effect without --screenshot. The exit code tells a script whether there is
        // a picture: 0 when one was saved, 1 when not.
        if (opt.quit && !opt.screenshot.isEmpty()) QCoreApplication::exit(path.isEmpty() ? 1 : 0);
    });
    // Seconds to milliseconds: --after 2.5 fires after 2500 ms, counted from here and not from the
    // unit's t0 line.
    if (!opt.screenshot.isEmpty()) QTimer::singleShot(int(opt.after * 1000), &shots, &MxScreenshot::Request);

    MxQuitOnSignals();
    int result = app.exec();
    // Only ever signal the unit's own pid: a pid of 0 or -1 (qemu-user) would reach
    // the process group or every process.
    const qint64 pid = unit.processId();
    // Skipped when the unit ended by itself, which is how the loop was left in that case.
    if (unit.state() != QProcess::NotRunning && pid > 0) {
        ::kill(pid_t(pid), SIGTERM);
        // Three seconds to end by itself after SIGTERM, then it is killed; the last wait lets
        // QProcess collect the ended process before its destructor runs.
        if (!unit.waitForFinished(3000)) ::kill(pid_t(pid), SIGKILL);
        unit.waitForFinished(1000);
    }
    return result;
}
