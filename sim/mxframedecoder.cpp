/*
 * Bytes pass one at a time through a state machine that sorts them into text route frames starting
 * with 'F', binary frames starting with EB 90, and stray bytes. A frame is collected whole in
 * m_frame and checked only at its end, by EndRoute or EndFrame, which add one line to the caller's
 * list. Stray bytes gather in m_other and are reported before the next frame's line, so the output
 * keeps the order of the stream. State lasts between calls, so a frame may span several Feed
 * calls.
 */
#include "mxframedecoder.h"

namespace {

constexpr int kRouteHeader = 8;
constexpr int kRouteMax = 8 + 4 * 1024 + 2;  // longer than any route frame can be
constexpr int kFrameMax = 4096;              // longest EB90 frame

// Lower case is refused here because toUInt in EndRoute would accept it.
bool UpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

QString Hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

// All three texts go into one arg call, so a "%1" inside the raw bytes is not taken for a
// placeholder.
QString Malformed(const char* kind, const QString& reason, const QByteArray& raw)
{
    return QString("malformed %1: %2 | %3").arg(kind, reason, QString::fromLatin1(MxFrameDecoder::Printable(raw)));
}

} // namespace

QByteArray MxFrameDecoder::Printable(const QByteArray& bytes)
{
    QByteArray out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c >= 0x20 && c < 0x7F) out += char(c);
        else out += "<" + QByteArray::number(c, 16).rightJustified(2, '0') + ">";
    }
    return out;
}

QStringList MxFrameDecoder::Feed(const QByteArray& bytes)
{
    QStringList out;
    for (unsigned char b : bytes) Byte(b, out);
    return out;
}

QStringList MxFrameDecoder::Flush()
{
    QStringList out;
    FlushOther(out);
    return out;
}

void MxFrameDecoder::FlushOther(QStringList& out)
{
    if (m_other.isEmpty()) return;
    out << "bytes: " + Hex(m_other);
    m_other.clear();
}

// In Idle, 'F' flushes the stray bytes at once, but 0xEB does not: until 0x90 follows, it may be a
// stray byte itself.
void MxFrameDecoder::Byte(unsigned char b, QStringList& out)
{
    switch (m_state) {
    case State::Idle:
        if (b == 'F') {
            FlushOther(out);
            m_frame = QByteArray(1, char(b));
            m_state = State::Route;
        } else if (b == 0xEB) {
            m_frame = QByteArray(1, char(b));
            m_state = State::Sync;
        } else {
            m_other += char(b);
        }
        return;
    case State::Route:
        m_frame += char(b);
        // The size cap ends a frame whose '\n' never comes, so m_frame cannot grow without bound.
        if (b == '\n' || m_frame.size() >= kRouteMax) EndRoute(out);
        return;
    case State::Sync:
        if (b == 0x90) {
            FlushOther(out);
            m_frame += char(b);
            m_state = State::Length;
            return;
        }
        // A stray 0xEB; this byte is looked at afresh.
        m_other += m_frame;
        // Idle must be set before the call, or the byte would land in this case again. With EB EB
        // 90 the first EB becomes stray and the second starts a new frame.
        m_state = State::Idle;
        Byte(b, out);
        return;
    case State::Length:
        m_frame += char(b);
        if (m_frame.size() < 4) return;
        // Big-endian, counting the whole frame from the EB on: 00 07 means 7 bytes, of which 4 are
        // already here.
        m_length = (uint8_t(m_frame[2]) << 8) | uint8_t(m_frame[3]);
        // Five is the marker, the length and the end byte. After a bad length, the bytes that
        // follow are read from Idle as new input.
        if (m_length < 5 || m_length > kFrameMax) {
            out << Malformed("eb90 frame", QString("bad length %1").arg(m_length), m_frame);
            m_state = State::Idle;
            return;
        }
        m_state = State::Frame;
        return;
    case State::Frame:
        m_frame += char(b);
        if (m_frame.size() >= m_length) EndFrame(out);
        return;
    }
}

// The order of checks matters: once the CR LF and the 8-character header are confirmed, the frame
// has at least 10 bytes and the body length cannot be negative.
void MxFrameDecoder::EndRoute(QStringList& out)
{
    m_state = State::Idle;
    const QByteArray& f = m_frame;
    if (!f.endsWith('\n')) {
        out << Malformed("route frame", "no terminator", f);
        return;
    }
    if (f.size() < 2 || f[f.size() - 2] != '\r') {
        out << Malformed("route frame", "wrong terminator", f);
        return;
    }
    if (!f.startsWith("F00C0000")) {
        out << Malformed("route frame", "bad header", f);
        return;
    }
    const QByteArray body = f.mid(kRouteHeader, f.size() - kRouteHeader - 2);
    if (body.size() % 4 != 0) {
        out << Malformed("route frame", QString("bad length %1").arg(f.size()), f);
        return;
    }
    for (int i = 0; i < body.size(); ++i) {
        // Checked beforehand because toUInt returns 0 for bad text, which would show up as input
        // 1.
        if (!UpperHex(body[i])) {
            out << Malformed("route frame", QString("bad hex digit at %1").arg(kRouteHeader + i), f);
            return;
        }
    }
    const int n = body.size() / 4;
    QStringList table;
    for (int j = 0; j < n; ++j) {
        // Inputs are numbered from 0 on the wire: "0003" prints as 4, and "FFFF" as "-".
        const uint value = body.mid(4 * j, 4).toUInt(nullptr, 16);
        table << QString("%1:%2").arg(j + 1).arg(value == 0xFFFF ? QString("-") : QString::number(value + 1));
    }
    out << QString("route N=%1 | %2 | %3").arg(n).arg(table.join(' '), QString::fromLatin1(Printable(f)));
}

void MxFrameDecoder::EndFrame(QStringList& out)
{
    m_state = State::Idle;
    const QByteArray& f = m_frame;
    if (uint8_t(f[f.size() - 1]) != 0x00) {
        out << Malformed("eb90 frame", "end byte " + Hex(f.right(1)), f);
        return;
    }
    // The size test guards f[5], as a frame may be only 5 bytes long.
    if (f.size() >= 6 && f[4] == 0x00 && f[5] == 0x31) {
        // Seven fixed bytes plus 4 per entry: length 23 gives (23 - 7) / 4 = 4. Length 6 leaves -1
        // and is refused too.
        if ((m_length - 7) % 4 != 0) {
            out << Malformed("splice frame", QString("bad length %1").arg(m_length), f);
            return;
        }
        out << QString("splice length %1 (N=%2), %3 bytes").arg(m_length).arg((m_length - 7) / 4).arg(f.size());
        return;
    }
    out << QString("eb90 %1 bytes: %2").arg(f.size()).arg(Hex(f));
}
