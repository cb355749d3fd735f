/*
 * Converts an event between its struct and two text forms: a one-line record that can be read
 * back, and a CSV row that is only written. Writing the line cuts and escapes the free text, so
 * that a single space can split the fields; parsing splits at those spaces and gives each field to
 * the inverse of its writer. The parsers refuse other spellings of a value, such as leading zeros
 * or needless escapes. The functions keep no state between calls except the checksum table, built
 * on first use.
 */
#include "mxevent.h"

#include "platform/mxclock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Indexed by the enum's value, so the order must follow MxEventKind. The assert below checks the
// count only: two swapped names would still compile. A renamed entry makes lines already written
// with the old name unparsable.
const char* const kKindNames[] = {"route", "scene-save", "scene-recall", "caption", "splice",
                                  "settings", "address", "lock", "login", "login-failed",
                                  "restore", "start", "stop", "store-failed", "port-failed"};
static_assert(sizeof kKindNames / sizeof *kKindNames == size_t(MxEventKind::Count), "kind names");

const char* const kWayNames[] = {"unit", "touch", "panel", "remote", "serial1", "serial2",
                                 "tcp", "udp", "router", "swp08", "web", "local"};
static_assert(sizeof kWayNames / sizeof *kWayNames == size_t(MxEventWay::Count), "way names");

// Bytes from 0x80 up are not escaped, so UTF-8 text stays readable in the line.
bool Escaped(unsigned char c)
{
    return c <= ' ' || c == 0x7f || c == '%' || c == ',';
}

// The text "a b%" becomes "a%20b%25". The lone "-" needs its own case because it would otherwise
// read back as an empty field.
void PutField(std::string& out, const std::string& s)
{
    if (s.empty()) {
        out += '-';
        return;
    }
    if (s == "-") {
        out += "%2D";
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if (Escaped(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of PutField; false for anything PutField would not write.
bool GetField(const std::string& f, std::string* out)
{
    out->clear();
    if (f == "-") return true;
    // Handled apart because '-' is not a byte Escaped names: the general path below would refuse
    // this escape.
    if (f == "%2D") {
        *out = "-";
        return true;
    }
    if (f.empty()) return false;
    for (size_t i = 0; i < f.size(); ++i) {
        const unsigned char c = f[i];
        if (c != '%') {
            if (Escaped(c)) return false;
            *out += char(c);
            continue;
        }
        // Both hex digits must be inside the field: in "%20" the '%' is at 0 and the last digit at
        // 2, which just fits a size of 3.
        if (i + 2 >= f.size()) return false;
        const int h = HexDigit(f[i + 1]), l = HexDigit(f[i + 2]);
        if (h < 0 || l < 0) return false;
        const unsigned char d = (unsigned char)(h * 16 + l);
        // An escape is accepted only for a byte that needs one, so "%41" for 'A' is refused and
        // each text has a single spelling.
        if (!Escaped(d)) return false;
        *out += char(d);
        i += 2;
    }
    return true;
}

// A decimal number that fits 64 bits, no sign, no leading zeros.
bool ParseUnsigned(const std::string& s, uint64_t* v)
{
    if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = uint64_t(c - '0');
        // Tested before multiplying, so n cannot wrap. With n = 1844674407370955161 a last digit
        // of 5 gives exactly UINT64_MAX and passes; 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
    }
    *v = n;
    return true;
}

bool ParseSmall(const std::string& s, int* v)
{
    uint64_t n;
    // Nine digits are at most 999999999, which fits an int.
    if (s.size() > 9 || !ParseUnsigned(s, &n)) return false;
    *v = int(n);
    return true;
}

// Counts bytes before escaping, so a field of 256 bytes can still take 768 characters in the line.
std::string Cut(const std::string& s)
{
    return s.size() <= kMxEventMaxText ? s : s.substr(0, kMxEventMaxText);
}

std::string Routes(const std::vector<MxEventRoute>& routes)
{
    std::string out;
    char buf[48];
    for (const MxEventRoute& r : routes) {
        std::snprintf(buf, sizeof buf, "%s%d:%d>%d", out.empty() ? "" : ",", r.output, r.before, r.after);
        out += buf;
    }
    return out.empty() ? "-" : out;
}

// "3:1>7,4:0>2" gives output 3 from 1 to 7 and output 4 from 0 to 2. An empty string or a trailing
// comma leaves an empty item, which has no colon and is refused.
bool ParseRoutes(const std::string& s, std::vector<MxEventRoute>* routes)
{
    routes->clear();
    if (s == "-") return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        const std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = item.find(':'), arrow = item.find('>');
        // The order check also keeps the length of the middle part below from going negative.
        if (colon == std::string::npos || arrow == std::string::npos || arrow < colon) return false;
        MxEventRoute r;
        if (!ParseSmall(item.substr(0, colon), &r.output) ||
            !ParseSmall(item.substr(colon + 1, arrow - colon - 1), &r.before) ||
            !ParseSmall(item.substr(arrow + 1), &r.after))
            return false;
        routes->push_back(r);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

std::string Csv(const std::string& s)
{
    // A cell that a spreadsheet would take as a formula is kept as text.
    std::string v = s;
    if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v.insert(0, "'");
    // The apostrophe is added before this test, so it ends up inside the quotes: =1,2 becomes
    // "'=1,2". Inner quotes are doubled.
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

} // namespace

// The "?" for a value out of range matches no name, so a line holding it does not parse.
const char* MxEventKindName(MxEventKind k)
{
    return size_t(k) < size_t(MxEventKind::Count) ? kKindNames[size_t(k)] : "?";
}

const char* MxEventWayName(MxEventWay w)
{
    return size_t(w) < size_t(MxEventWay::Count) ? kWayNames[size_t(w)] : "?";
}

bool MxEventKindFromName(const std::string& s, MxEventKind* k)
{
    for (size_t i = 0; i < size_t(MxEventKind::Count); ++i) {
        if (s == kKindNames[i]) {
            *k = MxEventKind(i);
            return true;
        }
    }
    return false;
}

bool MxEventWayFromName(const std::string& s, MxEventWay* w)
{
    for (size_t i = 0; i < size_t(MxEventWay::Count); ++i) {
        if (s == kWayNames[i]) {
            *w = MxEventWay(i);
            return true;
        }
    }
    return false;
}

int64_t MxEventWallMs()
{
    if (MxTestClockRunning()) return int64_t(MxClockMs());
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string MxEventTime(int64_t ms)
{
    // Keeps the remainder by 1000 from being negative, which would break the fixed width of the
    // milliseconds.
    if (ms < 0) ms = 0;
    const time_t sec = time_t(ms / 1000);
    struct tm tm;
    gmtime_r(&sec, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

bool MxEventParseTime(const std::string& s, int64_t* ms)
{
    // The length is tested first, so the fixed positions read here and in the loop below exist.
    if (s.size() != 24 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s[19] != '.' || s[23] != 'Z')
        return false;
    static const int at[] = {0, 5, 8, 11, 14, 17, 20};
    static const int len[] = {4, 2, 2, 2, 2, 2, 3};
    int v[7];
    for (int i = 0; i < 7; ++i) {
        v[i] = 0;
        for (int j = 0; j < len[i]; ++j) {
            const char c = s[size_t(at[i] + j)];
            if (c < '0' || c > '9') return false;
            v[i] = v[i] * 10 + (c - '0');
        }
    }
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return false;
    struct tm tm = {};
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    *ms = int64_t(timegm(&tm)) * 1000 + v[6];
    // timegm carries values out of range onward, so 31 February comes back as a day in March and
    // second 60 as the next minute; the text then differs and is refused. So is a time before
    // 1970, which MxEventTime writes as 1970. *ms has been written even when this returns false.
    return MxEventTime(*ms) == s;  // no 31st of February
}

std::string MxEventLine(const MxEvent& e)
{
    std::string out = std::to_string(e.seq);
    out += ' ';
    out += MxEventTime(e.timeMs);
    out += ' ';
    out += MxEventKindName(e.kind);
    out += ' ';
    out += MxEventWayName(e.way);
    out += ' ';
    // Cut before escaping, so an escape is never split in the middle.
    PutField(out, Cut(e.peer));
    out += ' ';
    out += e.number < 0 ? std::string("-") : std::to_string(e.number);
    out += ' ';
    out += Routes(e.routes);
    out += ' ';
    PutField(out, Cut(e.text));
    return out;
}

bool MxEventParse(const std::string& line, MxEvent* e)
{
    std::string f[8];
    size_t start = 0;
    for (int i = 0; i < 8; ++i) {
        const size_t sp = line.find(' ', start);
        // The first seven fields must end at a space and the eighth must hold none, so a line with
        // fewer or more fields is refused.
        if ((sp == std::string::npos) != (i == 7)) return false;
        f[i] = line.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
        start = sp + 1;
    }
    // Filled apart from *e, which stays untouched when a field is refused.
    MxEvent r;
    if (!ParseUnsigned(f[0], &r.seq) || !MxEventParseTime(f[1], &r.timeMs) || !MxEventKindFromName(f[2], &r.kind) ||
        !MxEventWayFromName(f[3], &r.way) || !GetField(f[4], &r.peer) || !ParseRoutes(f[6], &r.routes) ||
        !GetField(f[7], &r.text))
        return false;
    // A "-" leaves the number at its default of -1.
    if (f[5] != "-" && !ParseSmall(f[5], &r.number)) return false;
    *e = std::move(r);
    return true;
}

std::string MxEventCsvHeader()
{
    return "seq,time,kind,way,peer,number,routes,text\r\n";
}

// Empty values become empty cells here, not "-". Two or more routes hold a comma, so Csv quotes
// them as one cell.
std::string MxEventCsv(const MxEvent& e)
{
    std::string out = std::to_string(e.seq) + ',' + MxEventTime(e.timeMs) + ',' + MxEventKindName(e.kind) + ',' +
                      MxEventWayName(e.way) + ',' + Csv(Cut(e.peer)) + ',' +
                      (e.number < 0 ? std::string() : std::to_string(e.number)) + ',';
    const std::string routes = Routes(e.routes);
    out += routes == "-" ? std::string() : Csv(routes);
    out += ',' + Csv(Cut(e.text)) + "\r\n";
    return out;
}

uint32_t MxEventCrc(const char* data, size_t len)
{
    static uint32_t table[256];
    // A static's initialiser runs once even when threads arrive together, so the table is complete
    // before any caller reads it.
    static const bool made = [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Bits are taken lowest first, so the polynomial is in its reversed form.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    uint32_t crc = 0xFFFFFFFFu;
    // The low byte of crc mixed with the next data byte picks the table entry. The text
    // "123456789" gives 0xCBF43926, and no bytes at all give 0.
    for (size_t i = 0; i < len; ++i) crc = table[(crc ^ (unsigned char)data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
