/*
 * Turns the running unit's configuration into a line-based text and reads such a text back into an
 * MxWebChange. MxWebBackup writes the magic item, the port and scene counts, then the live items
 * from one state read, and last the stored scenes, asked for one by one. MxWebParseBackup walks
 * the same layout: a small stage counter takes the three header items in order, then Reader::Item
 * takes the rest in whatever order they come. Reader keeps the keys already seen, the scene index
 * and the error text between lines. Parsing touches only the change it is given; applying it is
 * left to MxWebActions.
 */
#include "mxwebbackup.h"

#include "mxwebjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextCodec>
#include <map>
#include <sstream>

namespace {

// Written by the backup and compared with the whole line by the parser, so a changed text here
// makes earlier backups unreadable.
const char kMagic[] = "mxswitch-backup 1";
// The position is also the index into MxWebChange::network, so the order must stay that of the
// array there.
const char* const kNetworkKeys[6] = {"ip0", "mask0", "gate0", "ip1", "mask1", "gate1"};

bool ValidUtf8(const std::string& s)
{
    QTextCodec::ConverterState state;
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    codec->toUnicode(s.data(), int(s.size()), &state);
    return state.invalidChars == 0;
}

// A blank stands before each number, so the result goes straight after a key: [2,0,1] gives " 2 0
// 1".
std::string Numbers(const QJsonArray& a)
{
    std::string s;
    for (const QJsonValue& v : a) s += " " + std::to_string(v.toInt());
    return s;
}

// A missing or non-string value gives an empty string, not an error.
std::string Utf8(const QJsonValue& v)
{
    return v.toString().toStdString();
}

// A whole decimal number without sign or blanks, lo..hi.
bool Number(const std::string& word, int lo, int hi, int* out)
{
    // Six digits at most keep std::stoi below within int; it would throw on a longer run of
    // digits.
    if (word.empty() || word.size() > 6) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    const int v = std::stoi(word);
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

std::vector<std::string> Words(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// One backup being read: the items seen so far, for "given twice".
struct Reader {
    // The counts of the unit the file is read for; they bound the numbers and fix the list lengths
    // below.
    int ports, scenes;
    MxWebChange* change;
    std::map<std::string, int> seen;
    // Scene number to its index in change->storedScenes. An index stays right when the vector
    // grows, where a pointer would not.
    std::map<int, size_t> sceneIndex;
    std::string error;

    // Remembers the line a key first came on, and refuses the key the second time with that line
    // in the message.
    bool Once(const std::string& key, int line)
    {
        auto it = seen.find(key);
        if (it != seen.end()) {
            error = key + " is given twice (first on line " + std::to_string(it->second) + ")";
            return false;
        }
        seen[key] = line;
        return true;
    }

    // Finds or makes the entry for scene k, so its routes, splice and splicetext lines gather in
    // one Scene. The reference holds only until the next new scene is added, as push_back may move
    // the entries.
    MxWebChange::Scene& SceneOf(int k)
    {
        auto it = sceneIndex.find(k);
        if (it != sceneIndex.end()) return change->storedScenes[it->second];
        sceneIndex[k] = change->storedScenes.size();
        change->storedScenes.push_back({});
        change->storedScenes.back().number = k;
        return change->storedScenes.back();
    }

    // Takes the words from index from on as 1-based inputs, exactly one per output. The caller
    // must have checked that there are at least from words, or the unsigned subtraction would
    // wrap.
    bool Routes(const std::vector<std::string>& words, size_t from, std::vector<int>* out)
    {
        if (words.size() - from != size_t(ports)) {
            error = "routes needs " + std::to_string(ports) + " inputs, one per output (0 = off)";
            return false;
        }
        for (size_t i = from; i < words.size(); ++i) {
            int v = 0;
            if (!Number(words[i], 0, ports, &v)) {
                error = "\"" + words[i] + "\" is not an input 0.." + std::to_string(ports);
                return false;
            }
            out->push_back(v);
        }
        return true;
    }

    bool Splice(const std::string& hex, std::vector<uint8_t>* out)
    {
        // Two digits make a byte and each output has four bytes: 8 ports need 32 bytes, so 64
        // digits.
        if (!MxWebFromHex(hex, out) || out->size() != size_t(ports) * 4) {
            error = "a splice list is 8 hexadecimal digits per output (" + std::to_string(ports * 8) + " digits)";
            return false;
        }
        return true;
    }

    bool Text(const std::string& rest, std::string* out)
    {
        if (!MxWebUnescapeText(rest, out)) {
            error = "a bad escape in the splice text (\\\\, \\n, \\r, \\t or \\xHH)";
            return false;
        }
        return true;
    }

    // The file holds UTF-8 while the change holds Latin-1; MxCaptionCheck delivers the converted
    // caption, or puts the reason in error.
    bool Caption(const std::string& rest, std::string* latin1)
    {
        return MxCaptionCheck(QString::fromUtf8(rest.data(), int(rest.size())), latin1, &error);
    }

    bool Item(const std::string& line, int number);
};

// Reads one item into the change. The line must hold at least one word, which the parser ensures
// by skipping blank lines. Each branch checks its words before it stores a value, and on false
// error holds the reason.
bool Reader::Item(const std::string& line, int number)
{
    const std::vector<std::string> words = Words(line);
    const std::string& key = words[0];
    // The key is the first word, so the first match is the key itself, even after leading blanks.
    const size_t keyEnd = line.find(key) + key.size();
    // The text after the key and one blank, as it stands (captions may hold blanks).
    auto restAfter = [&](size_t pos) { return pos + 1 <= line.size() ? line.substr(pos + 1) : std::string(); };
    int v = 0;

    if (key == "beep" || key == "backlight" || key == "sleep") {
        if (!Once(key, number)) return false;
        if (words.size() != 2 || !Number(words[1], 0, key == "beep" ? 1 : 4, &v)) {
            error = key + (key == "beep" ? " is 0 or 1" : " is one of 0..4");
            return false;
        }
        (key == "beep" ? change->beep : key == "backlight" ? change->backlight : change->sleep) = v;
        return true;
    }
    for (int i = 0; i < 6; ++i) {
        if (key != kNetworkKeys[i]) continue;
        if (!Once(key, number)) return false;
        if (words.size() != 2 || !MxAddressCheck(QString::fromStdString(words[1]), key, &error)) {
            // With a wrong word count the address check never ran and error is still empty, so a
            // message is set here; otherwise the reason from the check stands.
            if (error.empty()) error = key + " must be a dotted IPv4 address such as 192.168.0.80";
            return false;
        }
        change->network[size_t(i)] = words[1];
        return true;
    }
    if (key == "input" || key == "output" || key == "scenename") {
        const int max = key == "scenename" ? scenes : ports;
        if (words.size() < 3 || !Number(words[1], 1, max, &v)) {
            error = key + " needs a number 1.." + std::to_string(max) + " and a caption";
            return false;
        }
        if (!Once(key + " " + words[1], number)) return false;
        // The search starts behind the key and the caption begins one blank after the number. In
        // "input 3  Cam 3" at is 7, so the caption is " Cam 3" with its second blank kept.
        const size_t at = line.find(words[1], keyEnd) + words[1].size();
        std::string latin1;
        if (!Caption(restAfter(at), &latin1)) return false;
        // Inputs and outputs are stored 0-based but scenes 1-based, as MxWebChange wants them:
        // "input 3" becomes 2, "scenename 3" stays 3.
        if (key == "input") change->inputs.push_back({v - 1, latin1});
        if (key == "output") change->outputs.push_back({v - 1, latin1});
        if (key == "scenename") change->scenes.push_back({v, latin1});
        return true;
    }
    if (key == "routes") {
        if (!Once(key, number)) return false;
        std::vector<int> inputs;
        if (!Routes(words, 1, &inputs)) return false;
        for (int j = 0; j < ports; ++j) change->routes.push_back({j, inputs[size_t(j)]});
        return true;
    }
    if (key == "splice") {
        if (!Once(key, number)) return false;
        std::vector<uint8_t> list;
        if (words.size() != 2 || !Splice(words[1], &list)) {
            // A wrong word count skips the first Splice call and leaves error empty; this call is
            // made for its message alone.
            if (error.empty()) Splice("", &list);
            return false;
        }
        change->spliceList = list;
        return true;
    }
    if (key == "splicetext") {
        if (!Once(key, number)) return false;
        std::string text;
        // A key with nothing after it gives an empty text that is still set, so it differs from a
        // file without the item, which leaves the splice text alone.
        if (!Text(restAfter(keyEnd), &text)) return false;
        change->spliceText = text;
        return true;
    }
    if (key == "scene") {
        if (words.size() < 3 || !Number(words[1], 1, scenes, &v)) {
            error = "scene needs a number 1.." + std::to_string(scenes) + " and routes, splice or splicetext";
            return false;
        }
        const std::string& what = words[2];
        if (what != "routes" && what != "splice" && what != "splicetext") {
            error = "scene " + words[1] + " " + what + ": say routes, splice or splicetext";
            return false;
        }
        // The part belongs to the key, so one scene may have a line for each of its three parts,
        // but not two for the same part.
        if (!Once("scene " + words[1] + " " + what, number)) return false;
        MxWebChange::Scene& s = SceneOf(v);
        if (what == "routes") {
            std::vector<int> inputs;
            if (!Routes(words, 3, &inputs)) return false;
            s.routes = inputs;
        } else if (what == "splice") {
            std::vector<uint8_t> list;
            if (words.size() != 4 || !Splice(words[3], &list)) {
                if (error.empty()) Splice("", &list);
                return false;
            }
            s.splice = list;
        } else {
            // Finds the number behind the key, then the word behind the number. In "scene 2
            // splicetext hello" these are at 6 and 8, so at is 18 and the text starts at 19.
            const size_t at = line.find("splicetext", line.find(words[1], keyEnd)) + std::string("splicetext").size();
            std::string text;
            if (!Text(restAfter(at), &text)) return false;
            s.text = text;
        }
        return true;
    }
    error = "unknown item \"" + key + "\"";
    return false;
}

} // namespace

// Makes a text fit on one line that the parser accepts. Line breaks, tabs and backslashes get
// short escapes, other control bytes \xHH. Bytes from 0x80 up stay as they are if the text passes
// as UTF-8; otherwise each of them is escaped, so E9 followed by a blank becomes \xe9 and a blank.
std::string MxWebEscapeText(const std::string& bytes)
{
    const bool utf8 = ValidUtf8(bytes);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// The reverse of MxWebEscapeText. Unknown or cut-off escapes are refused instead of copied, and
// after false bytes may hold the part decoded so far.
bool MxWebUnescapeText(const std::string& text, std::string* bytes)
{
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *bytes += text[i];
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case '\\': *bytes += '\\'; break;
        case 'n': *bytes += '\n'; break;
        case 'r': *bytes += '\r'; break;
        case 't': *bytes += '\t'; break;
        case 'x': {
            std::vector<uint8_t> b;
            // i stands on the x and both digits must exist: in \x41 i is 1 and the size 4, so i +
            // 2 = 3 just fits. Exactly two digits are taken, so \x414 is "A" and then "4".
            if (i + 2 >= text.size()) return false;
            if (!MxWebFromHex(text.substr(i + 1, 2), &b) || b.size() != 1) return false;
            *bytes += char(b[0]);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Stops at the first bad line. By then change may already hold the items before it, so a caller
// must drop it when this returns false.
bool MxWebParseBackup(const std::string& text, int ports, int scenes, MxWebChange* change, std::string* error)
{
    Reader reader{ports, scenes, change, {}, {}, {}};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    int stage = 0;  // 0: before the magic line, 1: before ports, 2: before scenes, 3: items
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in a message is the one a text editor
        // shows.
        ++number;
        // getline leaves the carriage return of a file with CRLF line ends, which would spoil the
        // magic comparison and end up in captions.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!ValidUtf8(line)) return fail("not UTF-8 text");
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#') continue;
        int v = 0;
        if (stage == 0) {
            if (line != kMagic) return fail(std::string("not a backup file (the first item is \"") + kMagic + "\")");
        } else if (stage == 1 || stage == 2) {
            const char* key = stage == 1 ? "ports" : "scenes";
            const int have = stage == 1 ? ports : scenes;
            if (words.size() != 2 || words[0] != key || !Number(words[1], 0, 100000, &v))
                return fail(std::string("expected \"") + key + " <count>\"");
            // Routes and splice lists have one entry per output, so a backup from a unit of
            // another size is refused before its items are read.
            if (v != have)
                return fail("the file is for " + words[1] + " " + key + ", this unit has " + std::to_string(have));
        } else if (!reader.Item(line, number)) {
            return fail(reader.error);
        }
        // Only accepted items get here, so each header item moves on one stage; from 3 on the
        // stage stays.
        if (stage < 3) ++stage;
    }
    if (stage < 3) {
        ++number;
        return fail(stage == 0 ? "the file is empty" : "the file ends before its items");
    }
    return true;
}

MxWebReply MxWebBackup(MxWebState& state, MxWebActions& actions)
{
    const QJsonObject s = state.Read();
    if (!s.value("running").toBool()) return MxWebNotRunning();
    const int ports = s.value("ports").toInt(), scenes = s.value("scenes").toInt();
    const QJsonObject settings = s.value("settings").toObject();
    const QJsonObject network = settings.value("network").toObject();
    const QJsonObject captions = s.value("captions").toObject();
    const QJsonObject splice = s.value("splice").toObject();

    std::string out = std::string(kMagic) + "\n# " + Utf8(s.value("name")) + "\nports " + std::to_string(ports) +
                      "\nscenes " + std::to_string(scenes) + "\n";
    for (const char* k : {"beep", "backlight", "sleep"})
        out += std::string(k) + " " + std::to_string(settings.value(k).toInt()) + "\n";
    for (const char* k : kNetworkKeys) out += std::string(k) + " " + Utf8(network.value(k)) + "\n";
    const struct {
        const char* key;
        const char* item;
    } lists[] = {{"inputs", "input"}, {"outputs", "output"}, {"scenes", "scenename"}};
    for (const auto& l : lists) {
        const QJsonArray a = captions.value(l.key).toArray();
        // The arrays count from 0 and the file from 1; Reader::Item takes the 1 off again for
        // inputs and outputs.
        for (int i = 0; i < a.size(); ++i) out += std::string(l.item) + " " + std::to_string(i + 1) + " " + Utf8(a[i]) + "\n";
    }
    out += "routes" + Numbers(s.value("routes").toArray()) + "\n";
    out += "splice " + Utf8(splice.value("list")) + "\n";
    out += "splicetext " + MxWebEscapeText(Utf8(splice.value("text"))) + "\n";
    for (int k = 1; k <= scenes; ++k) {
        const MxWebReply r = actions.Scene(k);
        // One scene that cannot be read ends the backup with that reply, so no file with missing
        // scenes is handed out.
        if (r.status != 200) return r;
        const QJsonObject scene = QJsonDocument::fromJson(r.body).object();
        const QJsonObject ss = scene.value("splice").toObject();
        const std::string n = "scene " + std::to_string(k);
        out += n + " routes" + Numbers(scene.value("routes").toArray()) + "\n";
        out += n + " splice " + Utf8(ss.value("list")) + "\n";
        out += n + " splicetext " + MxWebEscapeText(Utf8(ss.value("text"))) + "\n";
    }
    MxWebReply reply;
    reply.contentType = "text/plain; charset=utf-8";
    // Makes a browser save the text as a file instead of showing it.
    reply.headers = "Content-Disposition: attachment; filename=\"mxswitch-backup.txt\"\r\n";
    reply.body = QByteArray(out.data(), int(out.size()));
    return reply;
}

MxWebReply MxWebRestore(MxWebState&, MxWebActions& actions, const std::string& text)
{
    return actions.Restore(text);
}
