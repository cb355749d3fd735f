/*
 * Turns a JSON body into an object and checks single values: key sets, whole numbers, captions and
 * IPv4 addresses. A body first passes JsonScan, which walks the raw bytes for structure, depth and
 * doubled keys, and only then reaches QJsonDocument, which judges numbers and literals and builds
 * the result. The functions share no state: they return false with a readable sentence in *error,
 * and write their result only on success.
 */
#include "mxwebjson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <QVector>
#include <cctype>
#include <cmath>
#include <set>

namespace {

// A pass over the body before it is parsed: nesting is bounded (a parser that
// recurses must never meet a body deeper than a worker's stack allows) and a key
// given twice in one object is refused (a parser keeps one of them silently).
// Recursion is bounded by kMaxJsonDepth.
struct JsonScan {
    // Moves forward only and never past end. A method that succeeds leaves it just behind what it
    // consumed.
    const char* p;
    const char* begin;
    const char* end;
    std::string error;

    bool Fail(const std::string& why)
    {
        // The offset counts from 0 and is where p stands: {"a" 1} fails at byte 5, where the colon
        // is due. Inside a string p may already be one past the offending character. The first
        // reason is kept.
        if (error.empty()) error = "malformed JSON at byte " + std::to_string(p - begin) + ": " + why;
        return false;
    }
    void Blanks()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    static int Hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // A string at p (its opening quote); *out gets it as UTF-16, escapes resolved,
    // so that keys compare as the parser will see them.
    bool String(std::u16string* out)
    {
        ++p;
        // Bytes are gathered and converted together, because a character of several UTF-8 bytes
        // would be broken if converted byte by byte.
        std::string run;  // raw UTF-8 bytes since the last escape
        auto flush = [&] {
            *out += QString::fromUtf8(run.data(), int(run.size())).toStdU16String();
            run.clear();
        };
        while (p < end) {
            // Unsigned, since with a signed char the bytes from 0x80 up would be negative and pass
            // for control characters below.
            const unsigned char c = static_cast<unsigned char>(*p++);
            if (c == '"') {
                flush();
                return true;
            }
            if (c < 0x20) return Fail("a control character in a string");
            if (c != '\\') {
                run += char(c);
                continue;
            }
            flush();
            // A backslash as the last byte ends the loop and is reported as a missing closing
            // quote.
            if (p >= end) break;
            const char e = *p++;
            switch (e) {
            case '"': case '\\': case '/': out->push_back(char16_t(e)); break;
            case 'b': out->push_back(u'\b'); break;
            case 'f': out->push_back(u'\f'); break;
            case 'n': out->push_back(u'\n'); break;
            case 'r': out->push_back(u'\r'); break;
            case 't': out->push_back(u'\t'); break;
            case 'u': {
                // Checked before p[0] to p[3] are read, so the digits cannot run past the end.
                if (end - p < 4) return Fail("a short \\u escape");
                int v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = Hex(p[i]);
                    if (h < 0) return Fail("a bad \\u escape");
                    v = v * 16 + h;
                }
                p += 4;
                out->push_back(char16_t(v));
                break;
            }
            default: return Fail("a bad escape in a string");
            }
        }
        return Fail("a string without its closing quote");
    }
    bool Value(int depth)
    {
        Blanks();
        if (p >= end) return Fail("the body ends where a value is due");
        if (*p == '{' || *p == '[') {
            // depth counts the containers already open around this value, so exactly kMaxJsonDepth
            // levels pass. In {"a":[1]} the object is scanned with depth 1 and the array with 2.
            if (depth >= kMaxJsonDepth) {
                error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
                return false;
            }
            return *p == '{' ? Object(depth + 1) : Array(depth + 1);
        }
        if (*p == '"') {
            // Decoded only to check the escapes and find the end.
            std::u16string ignored;
            return String(&ignored);
        }
        // Numbers and literals: their characters only; the parser judges them.
        const char* from = p;
        while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.')) ++p;
        // An empty run means that no value starts here. Something like nul or 1.2.3 passes and is
        // left for QJsonDocument to refuse.
        return p > from || Fail("an unexpected character");
    }
    bool Object(int depth)
    {
        ++p;
        std::set<std::u16string> keys;
        Blanks();
        if (p < end && *p == '}') {
            ++p;
            return true;
        }
        for (;;) {
            Blanks();
            if (p >= end || *p != '"') return Fail("a key is due");
            std::u16string key;
            if (!String(&key)) return false;
            if (!keys.insert(key).second) {
                error = "the key \"" + QString::fromStdU16String(key).toStdString() + "\" is given twice";
                return false;
            }
            Blanks();
            if (p >= end || *p != ':') return Fail("a colon is due");
            ++p;
            if (!Value(depth)) return false;
            Blanks();
            if (p < end && *p == ',') {
                // The loop then demands another key, so a comma before the closing brace is
                // refused.
                ++p;
                continue;
            }
            if (p < end && *p == '}') {
                ++p;
                return true;
            }
            return Fail("a comma or } is due");
        }
    }
    bool Array(int depth)
    {
        ++p;
        Blanks();
        if (p < end && *p == ']') {
            ++p;
            return true;
        }
        for (;;) {
            if (!Value(depth)) return false;
            Blanks();
            if (p < end && *p == ',') {
                // Another value must follow: in [1,] the bracket is met as an unexpected
                // character.
                ++p;
                continue;
            }
            if (p < end && *p == ']') {
                ++p;
                return true;
            }
            return Fail("a comma or ] is due");
        }
    }
};

} // namespace

bool MxJsonParseObject(const std::string& body, QJsonObject* out, std::string* error)
{
    JsonScan scan{body.data(), body.data(), body.data() + body.size(), {}};
    bool ok = scan.Value(0);
    scan.Blanks();
    // Only blanks may follow the value; a second value after the first is refused here.
    if (ok && scan.p != scan.end) ok = scan.Fail("more after the value");
    if (!ok) {
        *error = scan.error;
        return false;
    }
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(body.data(), int(body.size())), &e);
    if (e.error != QJsonParseError::NoError) {
        *error = "malformed JSON at byte " + std::to_string(e.offset) + ": " + e.errorString().toStdString();
        return false;
    }
    // An array is valid JSON and gets this far, but the callers are promised an object.
    if (!doc.isObject()) {
        *error = "the body must be a JSON object";
        return false;
    }
    *out = doc.object();
    return true;
}

// Refuses extra fields only; a listed key that is absent is no error here.
bool MxJsonOnlyKeys(const QJsonObject& o, std::initializer_list<const char*> keys, std::string* error)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known |= it.key() == QLatin1String(k);
        if (!known) {
            *error = "unknown field \"" + it.key().toStdString() + "\"";
            return false;
        }
    }
    return true;
}

bool MxJsonInt(const QJsonValue& v, const std::string& what, int lo, int hi, int* out, std::string* error)
{
    const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
    // Looking up an absent key in a QJsonObject gives an undefined value, so a missing field is
    // told apart from one of the wrong type.
    if (v.isUndefined()) {
        *error = what + " is missing";
        return false;
    }
    const double d = v.toDouble(std::nan(""));
    // 5.0 and 1e2 count as whole numbers, 3.5 does not. A non-number is refused by its type.
    if (!v.isDouble() || std::floor(d) != d) {
        *error = what + " must be a whole number " + range;
        return false;
    }
    // Compared as a double before the conversion, because converting a double outside int's range
    // is undefined.
    if (d < lo || d > hi) {
        // Whole numbers as people write them, also far outside the range.
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", d);
        *error = what + " " + text + " is not one of " + range;
        return false;
    }
    *out = int(d);
    return true;
}

bool MxCaptionCheck(const QString& text, std::string* latin1, std::string* error)
{
    // Counted in code points, so a character stored as a surrogate pair counts once and is named
    // whole in the error.
    const QVector<uint> chars = text.toUcs4();
    if (chars.isEmpty()) {
        *error = "a caption cannot be empty";
        return false;
    }
    if (chars.size() > 31) {
        *error = "a caption holds at most 31 characters";
        return false;
    }
    // After this loop each character fits one Latin-1 byte, so the conversion loses nothing and 31
    // characters make at most 31 bytes. Refused are 0x00 to 0x1F and 0x7F to 0x9F; 0xA0 is
    // allowed.
    for (uint c : chars) {
        if (c > 0xFF) {
            *error = "\"" + QString::fromUcs4(&c, 1).toStdString() +
                     "\" cannot be stored: captions hold only Latin-1 characters";
            return false;
        }
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            *error = "a caption cannot hold control characters";
            return false;
        }
    }
    *latin1 = text.toLatin1().toStdString();
    return true;
}

bool MxAddressCheck(const QString& text, const std::string& what, std::string* error)
{
    // split keeps empty parts, so "1..2.3" gives four parts and fails on the empty one, while
    // "1.2.3" fails on the count.
    const QStringList parts = text.split('.');
    bool ok = parts.size() == 4;
    for (const QString& p : parts) {
        if (!ok) break;
        bool number = false;
        const int v = p.toInt(&number);
        // The test for an empty part must come before p[0]. Leading zeros pass within three
        // digits, as in 007; 256 does not.
        ok = number && !p.isEmpty() && p.size() <= 3 && p[0].isDigit() && v >= 0 && v <= 255;
        // toInt alone would accept a sign, and isDigit also knows digits of other scripts, so each
        // character must be 0 to 9.
        for (QChar c : p) ok = ok && c >= '0' && c <= '9';
    }
    if (!ok) *error = what + " must be a dotted IPv4 address such as 192.168.0.80";
    return ok;
}
