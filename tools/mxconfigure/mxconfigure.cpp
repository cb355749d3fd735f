// mxconfigure: writes the first settings of a unit (the installer's command), on the
// board or on a PC for a board root.
//
//   mxconfigure [--root DIR] [--show] [settings...]
//
// Every value is checked with the rules the unit itself applies when it reads the
// file (core/mxsetuprules.h, the router endpoint's port rule): a value the unit
// would raise, lower or replace is refused with the reason, and then nothing is
// written at all. Keys not named on the command line keep what the files hold.
// See --help for the settings; docs/installing.md for the first install in order.

#include "mxconfigurerules.h"

#include "core/mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

namespace {

// A board path, not a host path: its users pass it through MxBoardPath first, so that --root moves
// this file along with the others.
const char kDisplayPath[] = "/home/app/config/display.env";

// The option names are repeated as plain strings in Request and main, so a name changed here must
// be changed there too, or its value never reaches the request.
void AddOptions(QCommandLineParser& p)
{
    p.setApplicationDescription(
        "Writes the first settings of the switcher unit: setup.ini, and the network and\n"
        "touch-screen files when asked. Any --eth0-* or --eth1-* writes both network files,\n"
        "each with its three keys; the interface not named keeps the values it has. A value\n"
        "the unit would not take as it stands is refused with the reason, and then nothing\n"
        "is written.");
    // This only declares the option. Since main calls parse() and not process(), Qt does not print
    // the help by itself, and main tests "help" on its own.
    p.addHelpOption();
    p.addOptions({
        {"root", "Board root to work on (default: MX_ROOT, or / on the board).", "dir"},
        {"show", "Print the settings as the unit will take them (after writing, if asked to)."},
        {"ports", "Number of inputs and outputs, 2..160.", "n"},
        {"scenes", "Number of stored scenes, 10..40.", "n"},
        {"touch", "Run the touch screen (system/keypad=0)."},
        {"front-panel", "Run the front panel instead of the touch screen (at most 40 ports)."},
        {"baudrate", "Control ports' baud rate: 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, "
                     "57600, 115200 or 230400.", "rate"},
        {"router-port", "TCP port of the router endpoint (system/routerport), 0 = off; default 9990.", "port"},
        {"web-port", "TCP port of the web interface (web/port), 0 = off; default 80.", "port"},
        {"swp08-port", "TCP port of the SW-P-08 endpoint (swp08/port), 0 = off; default 8910.", "port"},
        {"swp08-serial", "Control port that speaks SW-P-08 instead of the text commands (swp08/serial): "
                         "/dev/ttymxc3, /dev/ttymxc4 or off (the default).", "device"},
        {"eth0-address", "eth0 address, dotted (written to /etc/eth0.conf).", "a.b.c.d"},
        {"eth0-netmask", "eth0 netmask, dotted.", "a.b.c.d"},
        {"eth0-gateway", "eth0 gateway, dotted, inside eth0's network.", "a.b.c.d"},
        {"eth1-address", "eth1 address (written to /etc/eth1.conf).", "a.b.c.d"},
        {"eth1-netmask", "eth1 netmask.", "a.b.c.d"},
        {"eth1-gateway", "eth1 gateway.", "a.b.c.d"},
        {"touch-device", "Input device of the touch screen, /dev/input/eventN (written to "
                         "config/display.env, which the start script passes to Qt).", "path"},
        {"touch-rotate", "Turn the touch coordinates by 0, 90, 180 or 270 degrees.", "degrees"},
        {"touch-invert", "Mirror the touch coordinates: none, x, y or xy.", "axes"},
        {"framebuffer", "Frame-buffer device of the display (default /dev/fb0).", "path"},
    });
}

// The board root from --root, or MX_ROOT as the unit takes it.
void SetRoot(const QCommandLineParser& p)
{
    // A relative folder is resolved against the current directory once, here. Without --root the
    // board root is left as it is.
    if (p.isSet("root")) MxSetBoardRoot(QDir(p.value("root")).absolutePath().toStdString());
}

// Copies the named options into the request, as text; the rules check them.
MxConfigureRequest Request(const QCommandLineParser& p)
{
    // Options that are not given leave the request's initial values. The rules take an empty text
    // as "not asked", so an option given with an empty value, such as --ports "", also counts as
    // not asked.
    MxConfigureRequest r;
    auto take = [&p](const char* name, QString* out) {
        if (p.isSet(name)) *out = p.value(name);
    };
    take("ports", &r.ports);
    take("scenes", &r.scenes);
    take("baudrate", &r.baudrate);
    take("router-port", &r.routerPort);
    take("swp08-port", &r.swp08Port);
    take("swp08-serial", &r.swp08Serial);
    take("web-port", &r.webPort);
    if (p.isSet("touch")) r.frontPanel = 0;
    // The mode travels as a number: 0 for --touch, 1 for --front-panel and -2 when both are given.
    // The -2 is no mode; it lets Checker::Mode refuse the pair along with the other refusals, so
    // that they are all reported in one run.
    if (p.isSet("front-panel")) r.frontPanel = p.isSet("touch") ? -2 : 1;
    const char* const kNet[2][3] = {{"eth0-address", "eth0-netmask", "eth0-gateway"},
                                    {"eth1-address", "eth1-netmask", "eth1-gateway"}};
    for (int i = 0; i < 2; ++i) {
        take(kNet[i][0], &r.net[i].address);
        take(kNet[i][1], &r.net[i].netmask);
        take(kNet[i][2], &r.net[i].gateway);
    }
    take("touch-device", &r.touchDevice);
    take("touch-rotate", &r.touchRotate);
    take("touch-invert", &r.touchInvert);
    take("framebuffer", &r.framebuffer);
    return r;
}

// On a board root prepared on a PC the config folders may not exist yet. mkpath creates all
// missing parents and also succeeds when the folder is already there.
bool MakeFolderOf(const char* absPath)
{
    return QDir().mkpath(QFileInfo(QString::fromStdString(MxBoardPath(absPath))).absolutePath());
}

// Sets only the listed keys, and the other keys in the file stay. An empty list succeeds without
// creating or touching the file, so WriteAll can call this for files that have no part in the
// request. The result is true only if Commit succeeds.
bool WriteIni(const char* absPath, const QList<QPair<QString, QVariant>>& values)
{
    if (values.isEmpty()) return true;
    if (!MakeFolderOf(absPath)) return false;
    MxIniFile file(absPath);
    for (const auto& kv : values) file.Ini().setValue(kv.first, kv.second);
    return file.Commit();
}

// config/display.env: KEY=value lines that the start script exports for Qt.
bool WriteDisplayFile(const QStringList& lines)
{
    if (lines.isEmpty()) return true;
    if (!MakeFolderOf(kDisplayPath)) return false;
    const QString path = QString::fromStdString(MxBoardPath(kDisplayPath));
    // The text goes to a neighbour file first, so a failed open, short write or failed flush
    // returns while the present display.env is still whole.
    QFile f(path + ".new");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray text = "# Written by mxconfigure; the start script passes these to Qt (see docs/installing.md).\n" +
                            lines.join('\n').toUtf8() + '\n';
    if (f.write(text) != text.size() || !f.flush()) return false;
    f.close();
    // QFile::rename does not overwrite an existing target, so the old file has to go first. The
    // result of remove is not needed: if the old file is still there, rename fails and the caller
    // hears of it.
    QFile::remove(path);
    return QFile::rename(path + ".new", path);
}

// Writes in a fixed order and stops at the first failure, since each step runs only while ok
// holds. Files written before the failure keep their new values. MxSync is called in both cases,
// because part of the plan may have been written.
bool WriteAll(const MxConfigurePlan& plan)
{
    bool ok = WriteIni(MX_PATH_SETUP, plan.setup);
    ok = ok && WriteIni(MX_PATH_ETH0, plan.eth[0]);
    ok = ok && WriteIni(MX_PATH_ETH1, plan.eth[1]);
    ok = ok && WriteDisplayFile(plan.display);
    MxSync();
    return ok;
}

// The lines come from the files as they are at the time of the call, so after WriteAll they show
// the new values.
void Show()
{
    for (const QString& line : MxConfigureShow()) std::printf("%s\n", qPrintable(line));
}

} // namespace

// Exit status 0 means done, 1 means that writing failed and some files may have changed, and 2
// means that the command line or a value was refused before any write.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    AddOptions(p);
    // parse() returns errors instead of ending the program, which keeps the message prefix and
    // exit status 2 in this tool's hands.
    if (!p.parse(app.arguments())) {
        std::fprintf(stderr, "mxconfigure: %s\n", qPrintable(p.errorText()));
        return 2;
    }
    if (p.isSet("help")) {
        std::printf("%s", qPrintable(p.helpText()));
        return 0;
    }
    if (!p.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "mxconfigure: unexpected %s (see --help)\n", qPrintable(p.positionalArguments().first()));
        return 2;
    }
    // This has to come before the plan is made: the rules read the present files to fill in what
    // was not asked, and they must read them under the chosen root.
    SetRoot(p);

    const MxConfigurePlan plan = MxConfigurePlanFor(Request(p));
    // The plan gathers the refusals instead of stopping at the first, so the user sees them
    // together. A single one blocks all files, also those whose own values were accepted.
    if (!plan.refusals.isEmpty()) {
        for (const QString& why : plan.refusals) std::fprintf(stderr, "mxconfigure: %s\n", qPrintable(why));
        std::fprintf(stderr, "mxconfigure: nothing written\n");
        return 2;
    }
    // With nothing to write, --show alone is a valid read-only call, while a call without any
    // setting is treated as a usage error.
    if (plan.Empty()) {
        if (!p.isSet("show")) {
            std::fprintf(stderr, "mxconfigure: no setting given (see --help; --show prints them)\n");
            return 2;
        }
        Show();
        return 0;
    }
    if (!WriteAll(plan)) {
        std::fprintf(stderr, "mxconfigure: the settings could not all be written (see above)\n");
        return 1;
    }
    // This lists what the plan held, file by file; the optional Show after it reads the files
    // again and applies the unit's rules.
    for (const QString& line : plan.Written()) std::printf("%s\n", qPrintable(line));
    if (p.isSet("show")) Show();
    return 0;
}
