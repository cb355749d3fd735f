/*
 * Translates between one raw reading of the unit and what travels over MQTT. Outward, the reading
 * becomes a state JSON, a pair of topics per output and Home Assistant discovery entries; inward,
 * payloads become input numbers and routes, checked against the same reading. The option texts tie
 * the two directions together: discovery offers them, the source topics report them and the
 * payload parser accepts them, so a change to their form affects all three. Nothing is kept
 * between calls. Captions arrive as Latin-1 and are converted once, on the way out or before a
 * comparison.
 */
#include "mxbridgetopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>

namespace {

// QJsonObject keeps its keys sorted, so equal content gives an identical string whatever the order
// of insertion.
std::string Compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

QString Q(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The limit of six digits keeps the std::stoi calls that follow within int. Longer digit strings
// count as plain text, and so does an empty string.
bool AllDigits(const std::string& s)
{
    if (s.empty() || s.size() > 6) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsOff(const std::string& s)
{
    return QString::fromStdString(s).compare("off", Qt::CaseInsensitive) == 0;
}

QJsonArray Captions(const std::vector<std::string>& texts)
{
    QJsonArray a;
    for (const std::string& t : texts) a.append(QString::fromLatin1(t.data(), int(t.size())));
    return a;
}

// A topic split at '/'.
std::vector<std::string> Parts(const std::string& topic)
{
    // Empty levels are kept: "a//b" gives three parts, and an empty topic gives one empty part.
    std::vector<std::string> p;
    size_t pos = 0;
    for (;;) {
        const size_t slash = topic.find('/', pos);
        // At the last level slash is npos; the count is then huge and substr stops at the end of
        // the topic.
        p.push_back(topic.substr(pos, slash - pos));
        if (slash == std::string::npos) return p;
        pos = slash + 1;
    }
}

} // namespace

// Takes Latin-1, where each byte is one character. Text that is already UTF-8 must not pass
// through again, or its non-ASCII characters would be encoded twice.
std::string MxBridgeUtf8(const std::string& latin1)
{
    return QString::fromLatin1(latin1.data(), int(latin1.size())).toStdString();
}

// The index in the result is the input number, with 0 for "Off". raw.inputs must hold at least
// raw.ports entries.
std::vector<std::string> MxBridgeOptions(const MxBridgeRaw& raw)
{
    std::map<std::string, int> uses;
    for (const std::string& c : raw.inputs) ++uses[MxBridgeUtf8(c)];
    std::vector<std::string> options(size_t(raw.ports) + 1);
    options[0] = "Off";
    for (int i = 1; i <= raw.ports; ++i) {
        const std::string caption = MxBridgeUtf8(raw.inputs[size_t(i - 1)]);
        // A caption stands by itself if it is unique and can't be taken for "off" or another
        // input's number. With the captions "Cam", "Cam", "7" and an empty one, the options after
        // "Off" are "1: Cam", "2: Cam", "3: 7" and "4".
        const bool alone = !caption.empty() && uses[caption] == 1 && !IsOff(caption) &&
                           (!AllDigits(caption) || caption == std::to_string(i));
        options[size_t(i)] = alone ? caption : caption.empty() ? std::to_string(i) : std::to_string(i) + ": " + caption;
    }
    return options;
}

// Returns 0 for whatever isn't a number in 1..max, which is unambiguous because 0 itself is out of
// range. Leading zeros are accepted: "007" gives 7.
int MxBridgeNumber(const std::string& text, int max)
{
    if (!AllDigits(text)) return 0;
    const int n = std::stoi(text);
    return n >= 1 && n <= max ? n : 0;
}

// The order of the attempts decides what an ambiguous text means: number, option, bare caption,
// then "off". On failure *input is left alone and *reason is set.
bool MxBridgeInputOf(const MxBridgeRaw& raw, const std::string& payload, int* input, std::string* reason)
{
    const std::string text = Trim(payload);
    // Digits are settled here, in range or not, and never looked up as a caption. This is why
    // MxBridgeOptions puts the number before a caption such as "7" on input 3.
    if (AllDigits(text)) {
        const int n = std::stoi(text);
        if (n > raw.ports) {
            *reason = "input " + text + " is not one of 0.." + std::to_string(raw.ports);
            return false;
        }
        *input = n;
        return true;
    }
    const std::vector<std::string> options = MxBridgeOptions(raw);
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i] == text) {
            *input = int(i);
            return true;
        }
    // A caption whose option carries a number can still be sent bare if one input alone has it.
    // Two inputs called "Cam" make count 2, and the sender is asked for the number.
    int found = 0, count = 0;
    for (int i = 1; i <= raw.ports; ++i)
        if (MxBridgeUtf8(raw.inputs[size_t(i - 1)]) == text) {
            found = i;
            ++count;
        }
    if (count == 1) {
        *input = found;
        return true;
    }
    // Tried last, so with input 2 captioned "OFF" the payload "OFF" selects input 2, while "off"
    // switches to 0.
    if (IsOff(text)) {
        *input = 0;
        return true;
    }
    *reason = count > 1 ? "more than one input is called \"" + text + "\": send its number"
                        : "no input is called \"" + text + "\"";
    return false;
}

// One bad entry refuses the whole salvo, but entries before it are already in *routes, so use the
// list only after true. Outputs count from 1 in the JSON and from 0 in the pairs; inputs keep
// their numbers, 0 being off.
bool MxBridgeSalvo(const MxBridgeRaw& raw, const std::string& payload, std::vector<std::pair<int, int>>* routes,
                   std::string* reason)
{
    const char* const shape = "a salvo is {\"routes\":[{\"output\":n,\"input\":m},...]}";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
    // On a document that isn't an object, object() is empty and the value undefined, so reading
    // before the check below does no harm.
    const QJsonValue list = doc.object().value("routes");
    if (!doc.isObject() || !list.isArray() || list.toArray().isEmpty()) {
        *reason = shape;
        return false;
    }
    routes->clear();
    std::vector<bool> named(size_t(raw.ports), false);
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject r = v.toObject();
        const QJsonValue out = r.value("output"), in = r.value("input");
        if (!v.isObject() || !out.isDouble() || !(in.isDouble() || in.isString())) {
            *reason = shape;
            return false;
        }
        const double o = out.toDouble();
        if (o != int(o) || o < 1 || o > raw.ports) {
            *reason = "output " + QString::number(o).toStdString() + " is not one of 1.." + std::to_string(raw.ports);
            return false;
        }
        // The range check above must come first, as it keeps this index inside the vector.
        if (named[size_t(o - 1)]) {
            *reason = "output " + std::to_string(int(o)) + " is named twice";
            return false;
        }
        named[size_t(o - 1)] = true;
        int input = 0;
        // Numbers go through text so that both forms follow the rules of MxBridgeInputOf: 2.0
        // becomes "2", while 2.5 becomes "2.5" and is refused unless an input is captioned so.
        const std::string text = in.isString() ? in.toString().toStdString() : QString::number(in.toDouble()).toStdString();
        if (!MxBridgeInputOf(raw, text, &input, reason)) return false;
        routes->push_back({int(o) - 1, input});
    }
    return true;
}

std::string MxBridgeStateJson(const MxBridgeRaw& raw, const std::string& name, const std::string& spliceText,
                              int temperature)
{
    QJsonObject o;
    o["running"] = raw.running;
    o["name"] = Q(name);
    o["ports"] = raw.ports;
    o["scenes"] = raw.scenes;
    QJsonArray routes;
    for (int v : raw.routes) routes.append(v);
    o["routes"] = routes;
    o["captions"] = QJsonObject{{"inputs", Captions(raw.inputs)},
                                {"outputs", Captions(raw.outputs)},
                                {"scenes", Captions(raw.sceneNames)}};
    QJsonObject network;
    const char* const keys[6] = {"ip0", "mask0", "gate0", "ip1", "mask1", "gate1"};
    for (int i = 0; i < 6; ++i) network[keys[i]] = QString::fromLatin1(raw.network[i].c_str());
    o["settings"] = QJsonObject{{"beep", raw.beep},
                                {"backlight", raw.backlight},
                                {"sleep", raw.sleep},
                                {"baudrate", raw.baudrate},
                                {"network", network}};
    o["splice"] = QJsonObject{{"list", Q(Hex(raw.splice))}, {"text", QString::fromUtf8(spliceText.c_str())}};
    // -1000 stands for no reading and is sent as null, so the key that the temperature sensor's
    // template reads is still there.
    o["status"] = QJsonObject{{"uptime", qint64(raw.uptime)},
                              {"temperature", temperature == -1000 ? QJsonValue() : QJsonValue(temperature)}};
    return Compact(o);
}

// The topics are relative, without the prefix. With routes[0] = 2 and input 2 captioned "Cam"
// alone, output/1 is "2" and output/1/source is "Cam". Each route must lie in 0..ports, because it
// indexes the options.
void MxBridgeRouteTopics(const MxBridgeRaw& raw, std::map<std::string, std::string>* topics)
{
    const std::vector<std::string> options = MxBridgeOptions(raw);
    for (int j = 0; j < raw.ports; ++j) {
        const std::string n = "output/" + std::to_string(j + 1);
        const int input = raw.routes[size_t(j)];
        (*topics)[n] = std::to_string(input);
        (*topics)[n + "/source"] = options[size_t(input)];
    }
}

// Unlike the route topics, these are complete topics, outside the unit's prefix.
void MxBridgeDiscovery(const MxBridgeRaw& raw, const MxBridgeIdentity& who, std::map<std::string, std::string>* topics)
{
    const std::string node = who.Node();
    const QString prefix = Q(who.prefix);
    const std::string model = "Matrix Switcher " + std::to_string(raw.ports) + "x" + std::to_string(raw.ports);
    const QJsonObject device{{"identifiers", QJsonArray{Q(node)}},
                             {"name", Q(who.name)},
                             {"model", Q(model)},
                             {"sw_version", Q(who.version)},
                             {"manufacturer", "mxswitch"}};
    // The ids are built from node and object number, not from captions, so renaming an output
    // changes its label but not its identity.
    auto entity = [&](const std::string& object, const std::string& name) {
        return QJsonObject{{"name", Q(name)},
                           {"unique_id", Q(node + "_" + object)},
                           {"object_id", Q(node + "_" + object)},
                           {"availability_topic", prefix + "/availability"},
                           {"payload_available", "online"},
                           {"payload_not_available", "offline"},
                           {"device", device}};
    };
    QJsonArray options;
    for (const std::string& o : MxBridgeOptions(raw)) options.append(Q(o));
    for (int j = 1; j <= raw.ports; ++j) {
        const std::string object = "output" + std::to_string(j);
        const std::string caption = MxBridgeUtf8(raw.outputs[size_t(j - 1)]);
        QJsonObject e = entity(object, "Output " + std::to_string(j) + (caption.empty() ? "" : ": " + caption));
        e["command_topic"] = prefix + "/output/" + QString::number(j) + "/set";
        // The source topic rather than the bare number, because a select's state has to be one of
        // its options.
        e["state_topic"] = prefix + "/output/" + QString::number(j) + "/source";
        e["options"] = options;
        e["qos"] = 1;
        e["icon"] = "mdi:video-switch";
        (*topics)["homeassistant/select/" + node + "/" + object + "/config"] = Compact(e);
    }
    for (int k = 1; k <= raw.scenes; ++k) {
        const std::string object = "scene" + std::to_string(k);
        const std::string caption = MxBridgeUtf8(raw.sceneNames[size_t(k - 1)]);
        QJsonObject e = entity(object, "Recall scene " + std::to_string(k) + (caption.empty() ? "" : ": " + caption));
        e["command_topic"] = prefix + "/scene/" + QString::number(k) + "/recall";
        e["payload_press"] = "PRESS";
        e["qos"] = 1;
        (*topics)["homeassistant/button/" + node + "/" + object + "/config"] = Compact(e);
    }
    QJsonObject t = entity("temperature", "Temperature");
    t["state_topic"] = prefix + "/state";
    t["value_template"] = "{{ value_json.status.temperature }}";
    // The literal is split because "C" would otherwise be read as a further hex digit of the
    // escape.
    t["unit_of_measurement"] = QString::fromUtf8("\xC2\xB0""C");
    t["device_class"] = "temperature";
    t["state_class"] = "measurement";
    (*topics)["homeassistant/sensor/" + node + "/temperature/config"] = Compact(t);
    QJsonObject u = entity("uptime", "Uptime");
    u["state_topic"] = prefix + "/state";
    u["value_template"] = "{{ value_json.status.uptime }}";
    u["unit_of_measurement"] = "s";
    u["device_class"] = "duration";
    u["entity_category"] = "diagnostic";
    (*topics)["homeassistant/sensor/" + node + "/uptime/config"] = Compact(u);
}

// True for a complete topic of this unit that names an output or scene beyond its present size:
// with 8 ports, output12 is stale and output8 isn't. Numbers that don't parse or exceed 1024
// become 0, which is not above the size, so those topics are left alone.
bool MxBridgeStale(const std::string& topic, const MxBridgeIdentity& who, int ports, int scenes)
{
    const std::vector<std::string> p = Parts(topic);
    // homeassistant/<component>/<node>/<object>/config
    if (p.size() == 5 && p[0] == "homeassistant" && p[2] == who.Node() && p[4] == "config") {
        if (p[3].rfind("output", 0) == 0) return MxBridgeNumber(p[3].substr(6), 1024) > ports;
        if (p[3].rfind("scene", 0) == 0) return MxBridgeNumber(p[3].substr(5), 1024) > scenes;
        return false;
    }
    // <prefix>/output/<n> and <prefix>/output/<n>/source
    const std::string head = who.prefix + "/output/";
    // Compared as a string rather than by parts, since the prefix may itself contain slashes.
    if (topic.rfind(head, 0) != 0) return false;
    std::string rest = topic.substr(head.size());
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        // Other topics below an output, such as its set topic, are not reported.
        if (rest.substr(slash) != "/source") return false;
        rest.resize(slash);
    }
    return MxBridgeNumber(rest, 1024) > ports;
}
