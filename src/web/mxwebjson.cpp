/*
 * Tests what a request carries before anything acts on it: the body is parsed, its keys are
 * compared with a list, then single values are checked. A check that fails returns false with a
 * sentence in *error and leaves its result untouched, so a caller can chain the checks and pass
 * the sentence on.
 */
#include "mxwebjson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <QVector>
#include <cmath>

bool MxJsonParseObject(const std::string& body, QJsonObject* out, std::string* error)
{
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(body.data(), int(body.size())), &e);
    if (e.error != QJsonParseError::NoError) {
        *error = "malformed JSON at byte " + std::to_string(e.offset) + ": " + e.errorString().toStdString();
        return false;
    }
    if (!doc.isObject()) {
        *error = "the body must be a JSON object";
        return false;
    }
    *out = doc.object();
    return true;
}

bool MxJsonOnlyKeys(const QJsonObject& o, std::initializer_list<const char*> keys, std::string* error)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool known = false;
        // With an empty list every key is unknown, so only {} passes.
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
    if (v.isUndefined()) {
        *error = what + " is missing";
        return false;
    }
    // The NaN merely fills in for a value that is no number; isDouble() rejects those, and floor
    // catches 2.5. 3.0 passes as 3.
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || std::floor(d) != d) {
        *error = what + " must be a whole number " + range;
        return false;
    }
    // Compared as a double before the cast, since converting 1e12 to int is undefined.
    if (d < lo || d > hi) {
        // Whole numbers as people write them, also far outside the range.
        char text[64];
        // snprintf cuts at 63 characters; 1e300 would need 301.
        std::snprintf(text, sizeof text, "%.0f", d);
        *error = what + " " + text + " is not one of " + range;
        return false;
    }
    *out = int(d);
    return true;
}

bool MxCaptionCheck(const QString& text, std::string* latin1, std::string* error)
{
    // Counts code points, not UTF-16 units, so a character beyond U+FFFF counts once and is shown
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
    const QStringList parts = text.split('.');
    bool ok = parts.size() == 4;
    for (const QString& p : parts) {
        if (!ok) break;
        bool number = false;
        const int v = p.toInt(&number);
        ok = number && !p.isEmpty() && p.size() <= 3 && p[0].isDigit() && v >= 0 && v <= 255;
        // isDigit also accepts the digits of other scripts, so each character is held to ASCII
        // 0..9.
        for (QChar c : p) ok = ok && c >= '0' && c <= '9';
    }
    if (!ok) *error = what + " must be a dotted IPv4 address such as 192.168.0.80";
    return ok;
}
