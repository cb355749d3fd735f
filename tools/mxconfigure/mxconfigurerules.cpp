/*
 * Turns the texts of a request into a plan: the keys and values for each file, plus a list of
 * refusals. A value is accepted when the unit's own rule gives it back unchanged, and otherwise
 * the refusal tells what the unit would use instead. Accepted values enter the plan at once, and
 * later checks look there before they look in setup.ini, so single values must be checked before
 * the combinations that depend on them. Nothing here writes a file; the caller must look at the
 * refusals before it uses the plan. The same rules and readers also produce the listing of the
 * present settings.
 */
#include "mxconfigurerules.h"

#include "core/mxconfig.h"
#include "core/mxsetuprules.h"
#include "core/mxstore.h"
#include "platform/mxboardfacts.h"
#include "protocols/mxrouterid.h"
#include "protocols/mxswp08server.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

constexpr int kTextTcpPort = 5000;  // the text commands' TCP port (protocols/mxnetwork.cpp)
constexpr int kWebPortDefault = 80;  // mxweb without web/port
// Used when neither the request nor setup.ini names a frame buffer, because the display file
// always carries a platform line.
constexpr const char* kDefaultFramebuffer = "/dev/fb0";

// A whole number as typed, or false.
bool Number(const QString& text, int* out)
{
    // toInt reads decimal and fails on trailing letters and on overflow: " 40 " gives 40, while
    // "40x" and "3000000000" give false. On failure *out is 0, which is also a legal port value,
    // so callers must test the result.
    bool ok = false;
    *out = text.trimmed().toInt(&ok);
    return ok;
}

// The value setup.ini holds now for key, or fallback when it holds none.
QVariant Stored(const char* key, const QVariant& fallback = QVariant())
{
    // The file is opened anew for each key, so a call after a write sees the new value. The
    // fallback serves only a missing key; a key that is present but empty is returned as it is.
    MxIniFile file(MX_PATH_SETUP, MxIniFile::Read);
    const QVariant v = file.Ini().value(key);
    return v.isValid() ? v : fallback;
}

// Each check takes its "not asked" value (empty text, or -1 for the mode) and returns without
// effect; otherwise it ends in exactly one Refuse or one Set. "return Refuse(...)" is legal
// because both functions are void; it reports and leaves in one statement. The plan is held by
// reference and must outlive the checker.
struct Checker {
    MxConfigurePlan& plan;
    void Refuse(const QString& why) { plan.refusals << why; }
    void Set(const QString& key, const QVariant& v) { plan.setup << qMakePair(key, v); }

    // A count the unit raises or lowers into its range (ports, scenes).
    void Count(const QString& text, const char* key, const char* what, int (*rule)(int), int lo, int hi)
    {
        if (text.isEmpty()) return;
        int n = 0;
        if (!Number(text, &n)) return Refuse(QString("%1 '%2': not a number").arg(what, text));
        // The rule maps a count to what the unit would run with, so any difference means the unit
        // would change it. If the rule turns 200 into 160, then 200 is refused and the message
        // names 160.
        if (rule(n) != n)
            return Refuse(QString("%1 %2: the unit takes %3 to %4 and would run with %5").arg(what).arg(n).arg(lo).arg(hi).arg(rule(n)));
        Set(key, n);
    }

    // A rate has to pass two tests. The first asks whether the unit accepts the number as a
    // setting, the second whether the control ports are really opened at that rate. Without the
    // second, a rate could be stored and shown while the ports run at another one.
    void Baudrate(const QString& text)
    {
        if (text.isEmpty()) return;
        int n = 0;
        if (!Number(text, &n)) return Refuse(QString("baud rate '%1': not a number").arg(text));
        if (!MxBaudrateAccepted(n))
            return Refuse(QString("baud rate %1: not a rate the unit takes; it would run the control ports at %2").arg(n).arg(MxBaudrateValue(n)));
        if (MxControlPortRate(n) != n)
            return Refuse(QString("baud rate %1: the unit keeps it but opens the control ports at %2").arg(n).arg(MxControlPortRate(n)));
        Set("system/baudrate", n);
    }

    // A TCP port: 0 (off) or 1..65535, as the unit's own rule for the key takes it.
    void Port(const QString& text, const char* key, const char* what, int (*rule)(const QString&))
    {
        if (text.isEmpty()) return;
        int n = 0;
        if (!Number(text, &n)) return Refuse(QString("%1 '%2': not a number").arg(what, text));
        // The rule gets the text and its answer is compared with the parsed number. For the web
        // port, 70000 becomes 0 under the rule and is refused, while 0 stays 0 and is accepted as
        // "off".
        if (rule(text) != n)
            return Refuse(QString("%1 %2: not a port (0 = off, 1 to 65535); the unit would use %3").arg(what).arg(n).arg(rule(text)));
        Set(key, n);
    }

    // The control port that speaks SW-P-08, or off (the unit takes no other value).
    void Swp08Serial(const QString& text)
    {
        if (text.isEmpty()) return;
        // "off" is stored as an empty value rather than left out, so that it replaces a device
        // named earlier in setup.ini. The match is exact: "OFF" or a path with a space is refused.
        if (text == "off") return Set("swp08/serial", QString());
        if (text != MX_PATH_CONTROL0 && text != MX_PATH_CONTROL1)
            return Refuse(QString("SW-P-08 serial '%1': %2, %3 or off").arg(text, MX_PATH_CONTROL0, MX_PATH_CONTROL1));
        Set("swp08/serial", text);
    }

    // frontPanel is -1 for not asked, -2 for both options at once, 0 for touch screen and 1 for
    // front panel. The port count must be the one that will hold after this run, not just the
    // stored one: --ports 64 --front-panel has to be judged with 64. Only the panel has a port
    // limit to check here.
    void Mode(int frontPanel, int ports)
    {
        if (frontPanel == -1) return;
        if (frontPanel == -2) return Refuse("--touch and --front-panel: one or the other");
        if (frontPanel == 1 && !MxFrontPanelMode(1, ports))
            return Refuse(QString("front panel with %1 ports: the panel serves at most %2, the unit would run the touch screen")
                              .arg(ports).arg(MX_PANEL_PORTS_MAX));
        Set("system/keypad", frontPanel);
    }
};

// Gives the unit's rule the signature that Checker::Port expects, a text in and the port out.
// Swp08PortRule does the same for its port.
int RouterPortRule(const QString& text)
{
    return MxRouterPortValue(QVariant(text));
}

int Swp08PortRule(const QString& text)
{
    return MxSwp08PortValue(QVariant(text));
}

// mxweb takes any port 0..65535 (0 = off) and switches itself off for anything else.
int WebPortRule(const QString& text)
{
    // The two kinds of bad input end differently: "abc" gives 80, the default, while 65536 or -1
    // gives 0, which is off.
    int n = 0;
    if (!Number(text, &n)) return kWebPortDefault;
    return n >= 0 && n <= 65535 ? n : 0;
}

// The value a key will have: the one asked for, else the file's, else the default.
int Effective(const MxConfigurePlan& plan, const QString& key, int fallback)
{
    // The plan is searched first, so a value accepted earlier in this run wins over the file. A
    // refused value never entered the plan, so in that case the file's value or the fallback is
    // used for the remaining checks.
    for (const auto& kv : plan.setup)
        if (kv.first == key) return kv.second.toInt();
    const QVariant v = Stored(key.toLatin1().constData());
    return v.isValid() ? MxIniInt(v) : fallback;
}

// Compares the ports as they will be after this run, not only those asked for. With no router port
// stored and its default at 9990, --web-port 9990 alone is refused, because both would use the
// same port.
void PortsApart(MxConfigurePlan& plan)
{
    const int router = Effective(plan, "system/routerport", MX_FACTORY_ROUTER_PORT);
    const int web = Effective(plan, "web/port", kWebPortDefault);
    if (router == kTextTcpPort) plan.refusals << QString("router port %1 is the text commands' TCP port").arg(router);
    if (web == kTextTcpPort) plan.refusals << QString("web port %1 is the text commands' TCP port").arg(web);
    // Zero is exempt because it means off: two services that are both off share no port.
    if (router != 0 && router == web) plan.refusals << QString("router port and web port are both %1").arg(web);
    const int swp08 = Effective(plan, "swp08/port", MX_SWP08_PORT_DEFAULT);
    if (swp08 == kTextTcpPort) plan.refusals << QString("SW-P-08 port %1 is the text commands' TCP port").arg(swp08);
    // Off is exempt here as well. The router port is named first if it is the one that clashes.
    if (swp08 != 0 && (swp08 == router || swp08 == web))
        plan.refusals << QString("SW-P-08 port %1 is taken by the %2").arg(swp08).arg(swp08 == router ? "router port" : "web port");
}

// ---------------------------------------------------------------- network files

quint32 Ipv4(const QString& text, bool* ok)
{
    static const QRegularExpression dotted("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$");
    QHostAddress a;
    *ok = dotted.match(text).hasMatch() && a.setAddress(text) && a.protocol() == QAbstractSocket::IPv4Protocol;
    return *ok ? a.toIPv4Address() : 0;
}

// The three values of an interface: asked for, else the file's (whole set), else factory.
MxConfigureNet NetValues(int i, const MxConfigureNet& asked)
{
    const char* path = i == 0 ? MX_PATH_ETH0 : MX_PATH_ETH1;
    MxConfigureNet v;
    MxIniFile file(path, MxIniFile::Read);
    // IP/ADDRESS decides for the whole set. If it is present, a missing netmask or gateway comes
    // out empty and is not filled from the factory values, which could belong to another network.
    if (file.Ini().contains("IP/ADDRESS")) {
        v.address = MxIniText(file.Ini().value("IP/ADDRESS"));
        v.netmask = MxIniText(file.Ini().value("IP/NETMASK"));
        v.gateway = MxIniText(file.Ini().value("IP/GATEWAY"));
    } else if (i == 0) {
        v = {MX_FACTORY_ETH0_ADDRESS, MX_FACTORY_ETH0_NETMASK, MX_FACTORY_ETH0_GATEWAY};
    } else {
        v = {MX_FACTORY_ETH1_ADDRESS, MX_FACTORY_ETH1_NETMASK, MX_FACTORY_ETH1_GATEWAY};
    }
    // Each asked value replaces just its own field. With --eth0-address alone, the old netmask and
    // gateway stay and are checked against the new address, so a move to another network normally
    // needs the gateway as well.
    if (!asked.address.isEmpty()) v.address = asked.address;
    if (!asked.netmask.isEmpty()) v.netmask = asked.netmask;
    if (!asked.gateway.isEmpty()) v.gateway = asked.gateway;
    return v;
}

// Returns the first problem found, or an empty text when the set is usable. The order matters: the
// host and gateway tests work with numbers that are only meaningful once the address and netmask
// have been parsed.
QString NetProblem(const MxConfigureNet& v)
{
    bool ok = false;
    const quint32 address = Ipv4(v.address, &ok);
    if (!ok) return QString("address '%1' is no dotted IPv4 address").arg(v.address);
    const quint32 mask = Ipv4(v.netmask, &ok);
    if (!ok) return QString("netmask '%1' is no dotted IPv4 address").arg(v.netmask);
    if (mask == 0 || (~mask & (~mask + 1)) != 0) return QString("netmask %1 is not a run of ones then zeros").arg(v.netmask);
    const quint32 host = address & ~mask;
    if (~mask > 1 && (host == 0 || host == ~mask))
        return QString("address %1 is the network's own or its broadcast address").arg(v.address);
    const quint32 gateway = Ipv4(v.gateway, &ok);
    if (!ok) return QString("gateway '%1' is no dotted IPv4 address").arg(v.gateway);
    if ((gateway & mask) != (address & mask)) return QString("gateway %1 is outside %2/%3").arg(v.gateway, v.address, v.netmask);
    if (gateway == address) return QString("gateway %1 is the address itself").arg(v.gateway);
    return QString();
}

// Any network value asked for writes both files, as the unit's own save does: the
// board's network start-up finds both. The interface not named keeps the values the
// unit reads for it now (not checked: nobody asked to change them).
void Network(MxConfigurePlan& plan, const MxConfigureRequest& r)
{
    if (!r.net[0].Asked() && !r.net[1].Asked()) return;
    for (int i = 0; i < 2; ++i) {
        const MxConfigureNet v = NetValues(i, r.net[i]);
        const QString problem = r.net[i].Asked() ? NetProblem(v) : QString();
        if (!problem.isEmpty()) {
            plan.refusals << QString("eth%1: %2").arg(i).arg(problem);
            // Going on to the other interface reports both problems in one run. The plan may then
            // hold only one interface, but a plan with refusals is not written.
            continue;
        }
        // All three, always: with ADDRESS present the unit reads a missing key as empty.
        plan.eth[i] = {qMakePair(QString("IP/ADDRESS"), QVariant(v.address)),
                       qMakePair(QString("IP/NETMASK"), QVariant(v.netmask)),
                       qMakePair(QString("IP/GATEWAY"), QVariant(v.gateway))};
    }
}

// ---------------------------------------------------------------- display

// display/... keys of setup.ini hold what was asked; config/display.env is made from them.
QString DisplayValue(const MxConfigurePlan& plan, const QString& key, const QString& asked)
{
    // An empty text means "not asked" and falls back to setup.ini, so an option cannot clear a
    // stored value with it; that is why mirroring has the word "none".
    if (!asked.isEmpty()) return asked;
    Q_UNUSED(plan);
    return MxIniText(Stored(key.toLatin1().constData()));
}

QStringList DisplayLines(const QString& fb, const QString& device, const QString& rotate, const QString& invert)
{
    // The platform line is always present, since the file is replaced as a whole. The touch lines
    // follow only if some touch setting exists; otherwise Qt keeps its default input handling.
    QStringList lines{"QT_QPA_PLATFORM=linuxfb:fb=" + (fb.isEmpty() ? QString(kDefaultFramebuffer) : fb)};
    if (device.isEmpty() && rotate.isEmpty() && invert.isEmpty()) return lines;
    // Qt's own evdev touch handler takes the device, the turn and the mirroring;
    // libinput (Qt's default on linuxfb) would ignore them.
    QStringList touch;
    if (!device.isEmpty()) touch << device;
    // Parts are joined with colons, in the form "/dev/input/event1:rotate=90:invertx:inverty". A
    // turn of 0 adds no part, yet it counts as a touch setting above. With rotate "0" alone the
    // libinput line is therefore written and the parameter line is left out.
    if (!rotate.isEmpty() && rotate != "0") touch << "rotate=" + rotate;
    if (invert.contains('x')) touch << "invertx";
    if (invert.contains('y')) touch << "inverty";
    lines << "QT_QPA_FB_NO_LIBINPUT=1";
    if (!touch.isEmpty()) lines << "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS=" + touch.join(':');
    return lines;
}

void Display(MxConfigurePlan& plan, const MxConfigureRequest& r)
{
    if (r.touchDevice.isEmpty() && r.touchRotate.isEmpty() && r.touchInvert.isEmpty() && r.framebuffer.isEmpty()) return;
    // Subfolders are allowed, and ".." is refused separately because the pattern admits dots. A
    // colon is not admitted: DisplayLines uses it as the separator, and it would split the device
    // name.
    static const QRegularExpression device("^/dev/input/[A-Za-z0-9._-]+(/[A-Za-z0-9._-]+)*$");
    static const QRegularExpression framebuffer("^/dev/fb[0-9]+$");
    // Earlier checks may already have left refusals in the plan. Comparing with this count stops
    // the display part only for its own problems.
    const int before = plan.refusals.size();
    if (!r.touchDevice.isEmpty() && (!device.match(r.touchDevice).hasMatch() || r.touchDevice.contains("..")))
        plan.refusals << QString("touch device '%1': give the input device as /dev/input/<name>").arg(r.touchDevice);
    if (!r.touchRotate.isEmpty() && !QStringList{"0", "90", "180", "270"}.contains(r.touchRotate))
        plan.refusals << QString("touch rotation '%1': Qt turns the touch screen by 0, 90, 180 or 270 degrees").arg(r.touchRotate);
    if (!r.touchInvert.isEmpty() && !QStringList{"none", "x", "y", "xy"}.contains(r.touchInvert))
        plan.refusals << QString("touch mirroring '%1': none, x, y or xy").arg(r.touchInvert);
    if (!r.framebuffer.isEmpty() && !framebuffer.match(r.framebuffer).hasMatch())
        plan.refusals << QString("frame buffer '%1': give the device as /dev/fbN").arg(r.framebuffer);
    if (plan.refusals.size() != before) return;

    // All four values are needed even if one was asked, because display.env is built anew each
    // time. The options given in earlier runs are recovered from setup.ini, not parsed out of
    // display.env.
    const QString fb = DisplayValue(plan, "display/framebuffer", r.framebuffer);
    const QString dev = DisplayValue(plan, "display/touchdevice", r.touchDevice);
    const QString rot = DisplayValue(plan, "display/touchrotate", r.touchRotate);
    const QString inv = DisplayValue(plan, "display/touchinvert", r.touchInvert);
    // setup.ini keeps the word "none" as it was asked, while DisplayLines must get an empty text,
    // since it would count "none" as a touch setting.
    const QString invert = inv == "none" ? QString() : inv;
    plan.setup << qMakePair(QString("display/framebuffer"), QVariant(fb))
               << qMakePair(QString("display/touchdevice"), QVariant(dev))
               << qMakePair(QString("display/touchrotate"), QVariant(rot))
               << qMakePair(QString("display/touchinvert"), QVariant(inv));
    plan.display = DisplayLines(fb, dev, rot, invert);
}

} // namespace

// The order of the calls carries meaning: the port count must be in the plan before Mode asks for
// it, and the three ports must be in before PortsApart compares them. A refusal does not stop the
// sequence.
MxConfigurePlan MxConfigurePlanFor(const MxConfigureRequest& r)
{
    MxConfigurePlan plan;
    Checker c{plan};
    c.Count(r.ports, "system/port", "ports", MxPortCountValue, MX_PORT_MIN, MX_PORT_MAX);
    c.Count(r.scenes, "system/scene", "scenes", MxSceneCountValue, MX_SCENE_MIN, MX_SCENE_MAX);
    // A missing count is read as 0 and then passed through the unit's rule, so Mode gets the
    // number of ports the unit would really run with.
    c.Mode(r.frontPanel, MxPortCountValue(Effective(plan, "system/port", 0)));
    c.Baudrate(r.baudrate);
    c.Port(r.routerPort, "system/routerport", "router port", RouterPortRule);
    c.Port(r.webPort, "web/port", "web port", WebPortRule);
    c.Port(r.swp08Port, "swp08/port", "SW-P-08 port", Swp08PortRule);
    c.Swp08Serial(r.swp08Serial);
    PortsApart(plan);
    Network(plan, r);
    Display(plan, r);
    return plan;
}

// Describes the plan and does not read the files back, so it is meaningful only after a successful
// write. Files without entries in the plan get no line.
QStringList MxConfigurePlan::Written() const
{
    QStringList lines;
    auto list = [](const QList<QPair<QString, QVariant>>& kv) {
        QStringList s;
        for (const auto& p : kv) s << p.first + "=" + p.second.toString();
        return s.join(' ');
    };
    if (!setup.isEmpty()) lines << QString("%1: %2").arg(MX_PATH_SETUP, list(setup));
    if (!eth[0].isEmpty()) lines << QString("%1: %2").arg(MX_PATH_ETH0, list(eth[0]));
    if (!eth[1].isEmpty()) lines << QString("%1: %2").arg(MX_PATH_ETH1, list(eth[1]));
    if (!display.isEmpty()) lines << QString("/home/app/config/display.env: %1").arg(display.join(' '));
    return lines;
}

// Passes the stored values through the unit's rules, so a value out of range appears as the unit
// will take it and not as it stands in the file. It checks and refuses nothing.
QStringList MxConfigureShow()
{
    // An empty plan makes Effective go straight to the file or the fallback.
    MxConfigurePlan none;
    const int ports = MxPortCountValue(Effective(none, "system/port", 0));
    const int keypad = Effective(none, "system/keypad", 0);
    const int baud = MxBaudrateValue(Effective(none, "system/baudrate", 0));
    QStringList lines;
    lines << QString("ports %1").arg(ports)
          << QString("scenes %1").arg(MxSceneCountValue(Effective(none, "system/scene", 0)))
          << QString("interface %1").arg(MxFrontPanelMode(keypad, ports) ? "front panel" : "touch screen")
          << QString("control ports %1 baud").arg(MxControlPortRate(baud))
          << QString("router port %1").arg(RouterPortRule(MxIniText(Stored("system/routerport"))))
          << QString("web port %1").arg(WebPortRule(MxIniText(Stored("web/port", kWebPortDefault))))
          << QString("SW-P-08 port %1").arg(Swp08PortRule(MxIniText(Stored("swp08/port"))));
    const QString serial = MxIniText(Stored("swp08/serial")).trimmed();
    // Any stored text other than the two control port paths is shown as off.
    lines << QString("SW-P-08 serial %1").arg(serial == MX_PATH_CONTROL0 || serial == MX_PATH_CONTROL1 ? serial : "off");
    for (int i = 0; i < 2; ++i) {
        // With nothing asked, NetValues returns the file's set or the factory values for that
        // interface.
        const MxConfigureNet v = NetValues(i, MxConfigureNet());
        lines << QString("eth%1 %2 netmask %3 gateway %4").arg(i).arg(v.address, v.netmask, v.gateway);
    }
    // These lines are derived from the display keys in setup.ini, not read from display.env, using
    // the same builder and the same handling of "none" as when the file is written.
    const QString fb = MxIniText(Stored("display/framebuffer"));
    const QString inv = MxIniText(Stored("display/touchinvert"));
    for (const QString& l : DisplayLines(fb, MxIniText(Stored("display/touchdevice")), MxIniText(Stored("display/touchrotate")),
                                         inv == "none" ? QString() : inv))
        lines << "display " + l;
    return lines;
}
