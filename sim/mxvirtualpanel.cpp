/*
 * Stands in for the front panel: key and infra-red bytes go out through the pseudo-terminal
 * masters, while Poll feeds the unit's SPI and GPIO records into the LCD decoder and the line
 * states, and ReadKeypad tracks the indicators. Scripted commands wait in m_queue; NextCommand
 * takes them one by one, handles the waits itself and leaves the rest to Run. All of it runs on
 * timers and notifiers, so nothing here may block the event loop for long.
 */
#include "mxvirtualpanel.h"
#include "platform/mxboardfacts.h"

#include "mxlcdtext.h"
#include "mxsimroot.h"
#include "mxvirtualpanelwindow.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Used both for reading the record files and for repeating a waittext check.
constexpr int kPollMs = 20;

struct Named {
    const char* name;
    int code;
};
// Several names share a code: all and left both send 111, off and right both send 112.
const Named kFunctionKeys[] = {
    {"all", 111}, {"left", 111}, {"off", 112}, {"right", 112}, {"save", 113},
    {"recall", 114}, {"page", 115}, {"edit", 116},
};

void Say(const QString& text)
{
    std::printf("panel  | %s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

// These two Qt platforms draw without a screen, so a window on them would never be seen.
bool DisplayThere()
{
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

} // namespace

void MxVirtualPanel::AddOptions(QCommandLineParser& p)
{
    p.addOption({"panel-do", "Front panel: run these commands, ';' between them (see --panel-help).", "commands"});
    p.addOption({"panel-script", "Front panel: run the commands of this file, one a line.", "file"});
    p.addOption({"panel-scale", "Front panel: LCD enlargement in the window (default 4).", "n"});
    p.addOption({"no-panel-window", "Front panel: no window, even with a display."});
    p.addOption({"panel-help", "List the front panel's commands."});
}

MxPanelOptions MxVirtualPanel::TakeOptions(const QCommandLineParser& p)
{
    // Prints the list and ends the program here, before a board root is made.
    if (p.isSet("panel-help")) {
        std::printf("%s", Commands().toLocal8Bit().constData());
        std::exit(0);
    }
    MxPanelOptions o;
    o.window = !p.isSet("no-panel-window");
    // A number outside 1..12, or text that is no number (read as 0), is brought into the range.
    if (p.isSet("panel-scale")) o.scale = qBound(1, p.value("panel-scale").toInt(), 12);
    o.script = p.value("panel-script");
    // "all; wait 200; input 3" gives three commands; empty pieces are left out.
    for (const QString& c : p.value("panel-do").split(';', Qt::SkipEmptyParts)) o.commands << c.trimmed();
    return o;
}

QString MxVirtualPanel::Commands()
{
    return "Front panel commands (script lines, or --panel-do with ';' between them):\n"
           "  input N | output N      keypad key of input N (1..40) or output N (key N + 50)\n"
           "  all | off | save | recall | page | edit | left | right\n"
           "                          function keys 111 (all, left), 112 (off, right), 113..116\n"
           "  key CODE                any key code 1..127\n"
           "  ir TEXT                 characters from the infra-red remote, e.g. 'ir 3X'\n"
           "  wait MS                 pause\n"
           "  waittext TEXT           wait up to 5 s until the LCD shows TEXT (also inverted)\n"
           "  png FILE [SCALE]        save the LCD picture (FILE.txt: as '#'/'.' text)\n"
           "  shot FILE               save a picture of the panel window (with a display)\n"
           "  lamps                   print the lit keypad indicators and the panel lines\n"
           "  quit                    stop the simulator\n"
           "Lines starting with '#' are comments.\n";
}

// Returns null when the settings describe a unit without a front panel, so the caller must allow
// for that. Otherwise it prepares the start picture, fills the command queue and opens the window
// if one is wanted and possible.
std::unique_ptr<MxVirtualPanel> MxVirtualPanel::Create(MxSimRoot& board, const MxPanelOptions& opt,
                                                       const QString& unitDir, bool force)
{
    QSettings ini(QString::fromStdString(board.Path(MX_PATH_SETUP)), QSettings::IniFormat);
    const int keypad = ini.value("system/keypad", 0).toInt();
    // A missing port count is read as 0 and raised to 2.
    const int port = qBound(2, ini.value("system/port", 0).toInt(), 160);
    // The panel has keys for 40 inputs and 40 outputs, so a larger unit gets none; force skips
    // both conditions.
    if (!force && !(keypad > 0 && port <= 40)) return nullptr;

    QString images = ini.value("system/images").toString();
    if (images.isEmpty()) images = "default";
    const QString png = unitDir + "/images/" + images + "/startup_lcd.png";
    // A missing picture is no error: the frame buffer file is then left alone and nothing is
    // printed.
    if (WriteFrameBuffer(png, QString::fromStdString(board.Path(MX_PATH_FRAMEBUFFER))))
        Say("start picture " + png + " put on the frame buffer");

    std::unique_ptr<MxVirtualPanel> panel(new MxVirtualPanel(board, opt));
    if (!opt.script.isEmpty()) {
        QFile f(opt.script);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) Say("cannot read script " + opt.script);
        while (!f.atEnd()) panel->m_queue << QString::fromUtf8(f.readLine()).trimmed();
    }
    // Commands from --panel-do run after those of the script file.
    panel->m_queue << opt.commands;
    if (opt.window && DisplayThere()) {
        panel->m_window.reset(new MxVirtualPanelWindow(*panel, opt.scale));
        panel->m_window->show();
    }
    Say(panel->m_window ? "front panel window open" : "front panel without window (commands only)");
    // The zero timer fires only once the event loop runs, which in mxsim is after the unit has
    // been started. Naming the panel as context cancels the call if the panel is destroyed first.
    if (!panel->m_queue.isEmpty()) QTimer::singleShot(0, panel.get(), [p = panel.get()] { p->NextCommand(); });
    return panel;
}

MxVirtualPanel::MxVirtualPanel(MxSimRoot& board, const MxPanelOptions& opt) : m_board(board), m_opt(opt)
{
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, &MxVirtualPanel::Poll);
    m_poll->start(kPollMs);
    // The notifiers watch the descriptors that are open now.
    auto* keypad = new QSocketNotifier(m_board.Master(MxSimRoot::Keypad), QSocketNotifier::Read, this);
    connect(keypad, &QSocketNotifier::activated, this, &MxVirtualPanel::ReadKeypad);
    // The infra-red receiver only sends; what the unit might write to it is dropped.
    auto* ir = new QSocketNotifier(m_board.Master(MxSimRoot::Ir), QSocketNotifier::Read, this);
    connect(ir, &QSocketNotifier::activated, this, [this] {
        char buf[256];
        // The master is non-blocking, so the loop ends as soon as nothing is left. Leaving bytes
        // unread would make the notifier fire again and again.
        while (read(m_board.Master(MxSimRoot::Ir), buf, sizeof buf) > 0) {}
    });
    m_script = new QTimer(this);
    // Single shot, because NextCommand decides each time whether and when it runs again.
    m_script->setSingleShot(true);
    connect(m_script, &QTimer::timeout, this, &MxVirtualPanel::NextCommand);
}

MxVirtualPanel::~MxVirtualPanel() = default;

// Writes the picture as a raw 16-bit image of 1024 x 64 pixels. Returns false when the picture
// cannot be loaded or the file not fully written.
bool MxVirtualPanel::WriteFrameBuffer(const QString& png, const QString& fbPath)
{
    QImage img(png);
    if (img.isNull()) return false;
    img = img.convertToFormat(QImage::Format_RGB16);
    // 1024 pixels of 2 bytes make a row of 2048 bytes. A smaller picture leaves the rest black,
    // and a larger one is cut off.
    QByteArray fb(2048 * 64, '\0');
    for (int y = 0; y < 64 && y < img.height(); ++y) {
        const uint16_t* line = reinterpret_cast<const uint16_t*>(img.constScanLine(y));
        for (int x = 0; x < 1024 && x < img.width(); ++x) {
            // Low byte first, whatever the PC's own byte order: pixel (1, 1) goes to bytes 2050
            // and 2051.
            fb[y * 2048 + 2 * x] = char(line[x] & 0xFF);
            fb[y * 2048 + 2 * x + 1] = char(line[x] >> 8);
        }
    }
    QFile f(fbPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(fb) == fb.size();
}

void MxVirtualPanel::SendKey(int code)
{
    // Keys travel with bit 7 set: input 3 is sent as 0x83, output 3 (key 53) as 0xB5.
    const char b = char(0x80 | (code & 0x7F));
    if (write(m_board.Master(MxSimRoot::Keypad), &b, 1) != 1) Say("keypad link full, key dropped");
}

void MxVirtualPanel::SendIr(const QByteArray& chars)
{
    // Sent in one write without a retry; a partial write is reported as well.
    if (!chars.isEmpty() && write(m_board.Master(MxSimRoot::Ir), chars.constData(), size_t(chars.size())) != chars.size())
        Say("infra-red link full, characters dropped");
}

// Reads only what was added to the two record files since the last pass, and emits Changed once
// however much arrived. It is safe to call between timer ticks, as NextCommand does, because the
// offsets move with each read.
void MxVirtualPanel::Poll()
{
    bool changed = false;
    QFile spi(QString::fromStdString(m_board.Path(MX_PATH_SPI)));
    if (spi.open(QIODevice::ReadOnly) && spi.size() > m_spiOffset && spi.seek(m_spiOffset)) {
        // At most 1 MiB a pass; a longer backlog is taken up on the next ticks.
        const QByteArray got = spi.read(1 << 20);
        m_spiOffset += got.size();
        m_lcd.Feed(reinterpret_cast<const uint8_t*>(got.constData()), size_t(got.size()));
        changed = true;
    }
    QFile gpio(QString::fromStdString(m_board.Path(MX_PATH_GPIO)));
    if (gpio.open(QIODevice::ReadOnly) && gpio.size() > m_gpioOffset && gpio.seek(m_gpioOffset)) {
        const QByteArray got = gpio.readAll();
        m_gpioOffset += got.size();
        // A read can end in the middle of a line, so the unfinished tail is kept until its newline
        // arrives.
        m_gpioPartial += got;
        int nl;
        while ((nl = m_gpioPartial.indexOf('\n')) >= 0) {
            const QList<QByteArray> f = m_gpioPartial.left(nl).split(' ');
            m_gpioPartial.remove(0, nl + 1);
            const int line = f.value(0).toInt();
            if (f.size() == 2 && line >= 0 && line < 16) m_gpio[line] = f[1].toInt() != 0;
        }
        changed = true;
    }
    if (changed) emit Changed();
}

// The keypad board's indicators: 0x00 puts them all out, a key code with bit 7 set
// lights that key's indicator and one without puts it out.
void MxVirtualPanel::ReadKeypad()
{
    uint8_t buf[512];
    ssize_t n;
    bool changed = false;
    // Empties the non-blocking master completely, then reports all the changes with one signal.
    while ((n = read(m_board.Master(MxSimRoot::Keypad), buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == 0) {
                std::fill(std::begin(m_lit), std::end(m_lit), false);
            } else {
                // For example 0x83 lights key 3's indicator and 0x03 puts it out.
                m_lit[buf[i] & 0x7F] = (buf[i] & 0x80) != 0;
            }
        }
        changed = true;
    }
    if (changed) emit Changed();
}

// The file name decides the format: .txt gives the characters of Text() and ignores scale, any
// other name gets a PNG.
bool MxVirtualPanel::SavePicture(const QString& path, int scale) const
{
    if (path.endsWith(".txt")) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               f.write(QByteArray::fromStdString(m_lcd.Text())) > 0;
    }
    return m_lcd.Image(scale).save(path, "PNG");
}

// Carries out one command at once and returns false with a reason when it cannot. The waits are
// not known here, since only NextCommand can put off what follows them.
bool MxVirtualPanel::Run(const QString& command, QString* error)
{
    const QString c = command.trimmed();
    const int sp = c.indexOf(' ');
    const QString verb = (sp < 0 ? c : c.left(sp)).toLower();
    // The verb is put in lower case but the argument is not, as file names and infra-red
    // characters depend on it.
    const QString arg = sp < 0 ? QString() : c.mid(sp + 1).trimmed();
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Blank lines and comments count as done.
    if (verb.isEmpty() || verb.startsWith('#')) return true;
    for (const Named& k : kFunctionKeys)
        if (verb == k.name) {
            SendKey(k.code);
            return true;
        }
    bool ok = false;
    // Parsed for every verb, but only the key commands below look at ok.
    const int n = arg.section(' ', 0, 0).toInt(&ok);
    if (verb == "input" || verb == "output" || verb == "key") {
        const int code = verb == "input" ? n : verb == "output" ? n + 50 : n;
        // input and output take 1..40, so output 40 is key 90; key reaches any code up to 127.
        // Code 0 is refused.
        if (!ok || code < 1 || code > 127 || (verb != "key" && (n < 1 || n > 40)))
            return fail("bad number in '" + c + "'");
        SendKey(code);
        return true;
    }
    if (verb == "ir") {
        SendIr(arg.toLatin1());
        return true;
    }
    if (verb == "png") {
        const QString file = arg.section(' ', 0, 0);
        const int scale = arg.section(' ', 1, 1).isEmpty() ? 1 : arg.section(' ', 1, 1).toInt();
        // The scale is held to 1..16, which also turns text that is no number into 1.
        if (file.isEmpty() || !SavePicture(file, qBound(1, scale, 16))) return fail("cannot save '" + file + "'");
        Say("LCD picture saved in " + file);
        return true;
    }
    if (verb == "shot") {
        if (!m_window) return fail("no panel window to take a picture of");
        if (arg.isEmpty() || !m_window->grab().save(arg, "PNG")) return fail("cannot save '" + arg + "'");
        Say("panel window saved in " + arg);
        return true;
    }
    if (verb == "lamps") {
        QStringList lit;
        // Key 0 does not exist, so the list starts at 1.
        for (int k = 1; k < 128; ++k)
            if (m_lit[k]) lit << QString::number(k);
        Say(QString("lamps: keys %1; switch %2, scene %3, lcd %4")
                .arg(lit.isEmpty() ? QString("none") : lit.join(' '))
                .arg(m_gpio[10] ? "on" : "off", m_gpio[9] ? "on" : "off", m_gpio[2] && m_gpio[3] ? "on" : "off"));
        return true;
    }
    if (verb == "quit") {
        // The unit is still running at this point; main stops it after its event loop returns.
        QCoreApplication::exit(0);
        return true;
    }
    return fail("unknown command '" + c + "'");
}

// Runs queued commands until one needs time, then starts m_script and returns; the timer calls it
// again to go on. A pending waittext is dealt with first, so later commands cannot overtake it.
// When the queue is empty no timer is started and the script is over.
void MxVirtualPanel::NextCommand()
{
    if (!m_waitText.isEmpty()) {
        // Brings the picture up to date instead of checking one that may be a tick old.
        Poll();
        const QByteArray t = m_waitText.toLatin1();
        auto dot = [this](int x, int y) { return m_lcd.Dot(x, y); };
        // Looks for dark text first and then for light on dark, as a selected item may be drawn.
        if (MxLcdFind(dot, t.constData(), false) || MxLcdFind(dot, t.constData(), true)) {
            m_waitText.clear();
        } else if (QDateTime::currentMSecsSinceEpoch() < m_waitUntil) {
            m_script->start(kPollMs);
            return;
        } else {
            // A text that never appears is reported, but the script goes on with the next command.
            Say("waittext: '" + m_waitText + "' not seen on the LCD");
            m_waitText.clear();
        }
    }
    while (!m_queue.isEmpty()) {
        const QString c = m_queue.takeFirst().trimmed();
        const QString verb = c.section(' ', 0, 0).toLower();
        if (verb == "wait") {
            // Limited to ten minutes; a missing or unreadable number means no pause.
            m_script->start(qBound(0, c.section(' ', 1, 1).toInt(), 600000));
            return;
        }
        if (verb == "waittext") {
            // Keeps everything after the first space, so the text itself may contain spaces.
            m_waitText = c.section(' ', 1);
            m_waitUntil = QDateTime::currentMSecsSinceEpoch() + 5000;
            // Goes through the timer so that the check at the top makes the first comparison.
            m_script->start(0);
            return;
        }
        QString error;
        // An error is only printed; the remaining commands still run.
        if (!Run(c, &error)) Say(error);
        // One key per pass is what the unit takes; give each command a moment.
        if (verb != "png" && verb != "lamps" && verb != "shot" && !verb.startsWith('#') && !verb.isEmpty()) {
            // Commands that only save, print or do nothing skip this pause and run on in the same
            // pass.
            m_script->start(30);
            return;
        }
    }
}
