/*
 * Turns the router protocol's bytes into checked requests and builds the text sent back, without
 * touching a socket. MxRouterFramer cuts the stream into blocks, and MxRouterRead matches a
 * block's header, then hands its lines to the reader for that kind, which checks them against the
 * port count. MxRouterLocks is a separate table that remembers who holds each output. The
 * remaining functions convert labels between the unit's Latin-1 and the wire's UTF-8, check names
 * and IDs, and write the outgoing blocks, each ending with an empty line.
 */
#include "mxrouterproto.h"

#include <QTextCodec>
#include <cstring>

const char* const kMxRouterAck = "ACK\n\n";
const char* const kMxRouterNak = "NAK\n\n";

// ---------------------------------------------------------------- framing

void MxRouterFramer::Feed(const char* data, int len, std::vector<MxRouterBlock>& out)
{
    for (int i = 0; i < len; ++i) {
        char c = data[i];
        // In CR LF the CR has already ended the line. Without this skip the LF would count as an
        // empty line and close the block right after its header. The flag is a member, so the pair
        // may be split over two calls.
        if (c == '\n' && m_afterCR) {
            m_afterCR = false;
            continue;
        }
        m_afterCR = c == '\r';
        if (c == '\n' || c == '\r') {
            EndLine(out);
            continue;
        }
        // Leading blanks are not part of a line.
        if (m_line.isEmpty() && !m_lineTooLong && (c == ' ' || c == '\t')) continue;
        // The first 1024 bytes are kept; one more only sets the flag, so an endless line uses no
        // further memory.
        if (m_line.size() < kMaxLine) m_line.append(c);
        else m_lineTooLong = true;
    }
}

void MxRouterFramer::EndLine(std::vector<MxRouterBlock>& out)
{
    const bool tooLong = m_lineTooLong;
    m_lineTooLong = false;
    // A line of blanks alone also lands here, since Feed drops leading blanks. It closes an open
    // block; between blocks it does nothing, so extra empty lines produce no empty blocks.
    if (m_line.isEmpty() && !tooLong) {
        if (m_inBlock) {
            out.push_back(std::move(m_block));
            m_block = MxRouterBlock();
            m_inBlock = false;
        }
        return;
    }
    // The first line with text after a closed block is the header. Its bytes do not count towards
    // kMaxBlockBytes.
    if (!m_inBlock) {
        m_inBlock = true;
        m_block.header = m_line;
        m_block.oversized = tooLong;
        m_blockBytes = 0;
    } else if (tooLong || int(m_block.lines.size()) >= kMaxLines ||
               (m_blockBytes += m_line.size()) > kMaxBlockBytes) {
        m_block.oversized = true;
    } else if (!m_block.oversized) {
        m_block.lines.push_back(m_line);
    }
    // Once set, the mark stays until the empty line, so the rest of the block is swallowed instead
    // of being read as new headers. The header is kept, so the kind can still be told.
    if (m_block.oversized) m_block.lines.clear();
    m_line.clear();
}

// ---------------------------------------------------------------- requests

namespace {

struct HeaderName {
    MxRouterKind kind;
    const char* text;
};

const HeaderName kHeaders[] = {
    {MxRouterKind::Ping, "PING:"},
    {MxRouterKind::Preamble, "PROTOCOL PREAMBLE:"},
    {MxRouterKind::Device, "VIDEOHUB DEVICE:"},
    {MxRouterKind::InputLabels, "INPUT LABELS:"},
    {MxRouterKind::OutputLabels, "OUTPUT LABELS:"},
    {MxRouterKind::Locks, "VIDEO OUTPUT LOCKS:"},
    {MxRouterKind::Routing, "VIDEO OUTPUT ROUTING:"},
    {MxRouterKind::Configuration, "CONFIGURATION:"},
    {MxRouterKind::InputStatus, "VIDEO INPUT STATUS:"},
    {MxRouterKind::OutputStatus, "VIDEO OUTPUT STATUS:"},
    {MxRouterKind::EndPrelude, "END PRELUDE:"},
};

const char kNameKey[] = "Friendly name:";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a decimal number of at most five digits at text[pos], moving pos past it.
bool ReadIndex(const QByteArray& text, int& pos, int& value)
{
    int start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // A sixth digit fails the whole number, which keeps the value at 99999 or less and the
        // multiplication clear of overflow.
        if (pos - start == 5) return false;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos > start;
}

void SkipBlanks(const QByteArray& text, int& pos)
{
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
}

// "<index> <index>" or "<index> <word>", blanks between and after.
bool ReadPair(const QByteArray& line, int& first, QByteArray& second)
{
    // "3 7 " gives 3 and "7"; "3", "3x 7" and "3 7 x" all fail.
    int pos = 0;
    if (!ReadIndex(line, pos, first)) return false;
    if (pos >= line.size() || !IsBlank(line[pos])) return false;
    SkipBlanks(line, pos);
    int start = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    second = line.mid(start, pos - start);
    SkipBlanks(line, pos);
    return !second.isEmpty() && pos == line.size();
}

bool ReadRoutes(const MxRouterBlock& b, int ports, MxRouterRequest& r)
{
    for (const QByteArray& line : b.lines) {
        int output, input, pos = 0;
        QByteArray word;
        // The position check makes the number fill the whole word: "7a" stops at 1 of 2 characters
        // and is refused.
        if (!ReadPair(line, output, word) || !ReadIndex(word, pos, input) || pos != word.size())
            return false;
        // ReadIndex takes no sign, so only the upper bound needs a check. On failure the routes of
        // earlier lines stay in r, so they may be used only when ok is true.
        if (output >= ports || input >= ports) return false;
        r.routes.push_back({output, input});
    }
    return true;
}

bool ReadLocks(const MxRouterBlock& b, int ports, MxRouterRequest& r)
{
    for (const QByteArray& line : b.lines) {
        int output;
        QByteArray word;
        if (!ReadPair(line, output, word) || output >= ports || word.size() != 1) return false;
        char s = word[0];
        // 'L' is what a viewer is shown for another's lock and is not accepted as a request.
        if (s != 'O' && s != 'U' && s != 'F') return false;
        r.locks.push_back({output, s});
    }
    return true;
}

bool ReadLabels(const MxRouterBlock& b, int ports, MxRouterRequest& r)
{
    for (const QByteArray& line : b.lines) {
        int index, pos = 0;
        if (!ReadIndex(line, pos, index) || index >= ports) return false;
        // Exactly one space separates index and text, and what follows is kept as it is: "4 "
        // gives port 4 an empty label, "4  Cam" keeps a leading blank, and "4" alone is refused.
        if (pos >= line.size() || line[pos] != ' ') return false;
        r.labels.push_back({index, line.mid(pos + 1)});
    }
    return true;
}

// Of the device block only the friendly name can change; any other line is a
// change we cannot make.
bool ReadDevice(const MxRouterBlock& b, MxRouterRequest& r)
{
    for (const QByteArray& line : b.lines) {
        if (!line.startsWith(kNameKey)) return false;
        // sizeof counts the closing NUL, hence the minus one. If the line occurs more than once,
        // the last name wins.
        QByteArray name = line.mid(int(sizeof kNameKey) - 1);
        int from = 0, to = name.size();
        while (from < to && IsBlank(name[from])) ++from;
        while (to > from && IsBlank(name[to - 1])) --to;
        name = name.mid(from, to - from);
        if (!MxRouterNameValid(name)) return false;
        r.hasName = true;
        r.friendlyName = name;
    }
    return true;
}

} // namespace

const char* MxRouterHeader(MxRouterKind kind)
{
    for (const HeaderName& h : kHeaders)
        if (h.kind == kind) return h.text;
    return "";
}

MxRouterRequest MxRouterRead(const MxRouterBlock& block, int ports)
{
    MxRouterRequest r;
    QByteArray header = block.header;
    while (!header.isEmpty() && IsBlank(header.back())) header.chop(1);
    for (const HeaderName& h : kHeaders)
        if (header == h.text) r.kind = h.kind;
    // An oversized block keeps its kind but not ok; its lines are gone, and without this return it
    // would look like a request for a dump.
    if (r.kind == MxRouterKind::Unknown || block.oversized) return r;

    // With no lines, the readers below loop over nothing and return true, so a bare header comes
    // out with both ok and dump set.
    r.dump = block.lines.empty();
    switch (r.kind) {
    case MxRouterKind::Ping:
        r.ok = true;  // a ping's lines, if any, mean nothing
        break;
    case MxRouterKind::Routing:
        r.ok = ReadRoutes(block, ports, r);
        break;
    case MxRouterKind::Locks:
        r.ok = ReadLocks(block, ports, r);
        break;
    case MxRouterKind::InputLabels:
    case MxRouterKind::OutputLabels:
        r.ok = ReadLabels(block, ports, r);
        break;
    case MxRouterKind::Device:
        r.ok = ReadDevice(block, r);
        break;
    default:
        r.ok = r.dump;  // the rest of the unit's description is read-only
        break;
    }
    return r;
}

// ---------------------------------------------------------------- locks

QByteArray MxRouterLocks::Owner(int output) const
{
    // The sign is tested before the cast to size_t. An output outside the table reads as free.
    return output >= 0 && size_t(output) < m_owner.size() ? m_owner[size_t(output)] : QByteArray();
}

char MxRouterLocks::View(int output, const QByteArray& viewer) const
{
    const QByteArray owner = Owner(output);
    return owner.isEmpty() ? 'U' : owner == viewer ? 'O' : 'L';
}

bool MxRouterLocks::LockedByOther(int output, const QByteArray& viewer) const
{
    const QByteArray owner = Owner(output);
    return !owner.isEmpty() && owner != viewer;
}

bool MxRouterLocks::Set(int output, const QByteArray& owner)
{
    // Returns false for an unchanged owner, so a repeated lock is not taken for a change. Another
    // client's lock is replaced without question here; LockedByOther is the test for that.
    if (output < 0 || size_t(output) >= m_owner.size() || m_owner[size_t(output)] == owner) return false;
    m_owner[size_t(output)] = owner;
    return true;
}

// ---------------------------------------------------------------- text

QByteArray MxRouterLabelText(const char* latin1, int maxLen)
{
    // The length is bounded because a full caption field may have no closing NUL.
    int len = int(strnlen(latin1, size_t(maxLen)));
    QString text = QString::fromLatin1(latin1, len);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QChar(' ');
    return text.toUtf8();
}

QByteArray MxRouterCaptionText(const QByteArray& utf8, int index, int maxLen)
{
    // Converting before cutting means one byte per character, so the cut never splits one: "é" is
    // two bytes in UTF-8 but one here.
    QByteArray latin1 = QString::fromUtf8(utf8).toLatin1().left(maxLen);
    for (char& c : latin1)
        if (uchar(c) < 0x20 || uchar(c) == 0x7F) c = ' ';
    // Ports count from 0 on the wire but from 1 in captions, so index 0 gives "1".
    if (latin1.isEmpty()) latin1 = QByteArray::number(index + 1);
    return latin1;
}

QByteArray MxRouterPreambleBlock()
{
    return "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n";
}

QByteArray MxRouterDeviceBlock(const MxRouterDevice& d)
{
    QByteArray n = QByteArray::number(d.ports);
    // The texts go in as given; a line break in one of them would split the block.
    return "VIDEOHUB DEVICE:\n"
           "Device present: true\n"
           "Model name: " + d.modelName + "\n"
           "Friendly name: " + d.friendlyName + "\n"
           "Unique ID: " + d.uniqueId + "\n"
           "Video inputs: " + n + "\n"
           "Video processing units: 0\n"
           "Video outputs: " + n + "\n"
           "Video monitoring outputs: 0\n"
           "Serial ports: 0\n\n";
}

QByteArray MxRouterNameBlock(const QByteArray& friendlyName)
{
    return "VIDEOHUB DEVICE:\nFriendly name: " + friendlyName + "\n\n";
}

bool MxRouterNameValid(const QByteArray& utf8)
{
    if (utf8.size() > kMxRouterNameMax) return false;
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(utf8.constData(), utf8.size(), &state);
    // remainingChars catches a sequence cut off at the end, such as a lone 0xC3. An empty name
    // passes, since it asks for the default.
    if (state.invalidChars > 0 || state.remainingChars > 0) return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

QByteArray MxRouterStatusBlock(bool input, int ports)
{
    QByteArray b = MxRouterHeader(input ? MxRouterKind::InputStatus : MxRouterKind::OutputStatus);
    b += '\n';
    for (int j = 0; j < ports; ++j) b += QByteArray::number(j) + " BNC\n";
    return b + '\n';
}

QByteArray MxRouterConfigurationBlock()
{
    return "CONFIGURATION:\nTake Mode: false\n\n";
}

QByteArray MxRouterEndPrelude()
{
    return "END PRELUDE:\n\n";
}

// ---------------------------------------------------------------- unique ID

bool MxRouterIdValid(const QByteArray& id)
{
    if (id.size() != 12) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

QByteArray MxRouterIdFromMac(const QByteArray& text)
{
    // "00:1a:2b:3c:4d:5e" with a line end becomes "001A2B3C4D5E".
    QByteArray hex = text.trimmed().toUpper();
    hex.replace(':', "");
    if (!MxRouterIdValid(hex)) return QByteArray();
    if (hex == "000000000000" || hex == "FFFFFFFFFFFF") return QByteArray();
    return hex;
}
