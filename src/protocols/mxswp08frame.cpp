/*
 * Builds the SW-P-08 frames sent to a client and takes the received byte stream apart again. The
 * layout functions return bare message data, command byte first, and MxSwp08Frame wraps it with
 * stuffing, count and checksum. In the other direction Feed removes the stuffing one byte at a
 * time and End checks each closed body, so the caller gets its items in the order they arrived.
 * State between calls is held in the parser alone, so each stream needs its own.
 */
#include "mxswp08frame.h"

namespace {

void Stuffed(QByteArray& out, uint8_t b)
{
    out += char(b);
    if (b == kSwp08Dle) out += char(b);
}

// High byte first: 300 goes out as 01 2C. Bits above the sixteenth are lost.
void Word(QByteArray& out, int n)
{
    out += char((n >> 8) & 0xFF);
    out += char(n & 0xFF);
}

// Names a message holds at each length code: what keeps it within the common caps.
constexpr int kNamesPerMessage[5] = {32, 16, 10, 8, 7};
// Indexed by length code together with the table above. Code 1 gives 16 names of 8 characters, 128
// in all; code 4 gives 7 of 32, which is 224 and with the header still fits the one-byte count of
// a frame.
constexpr int kNameLength[5] = {4, 8, 12, 16, 32};

} // namespace

QByteArray MxSwp08Ack()
{
    return QByteArray("\x10\x06", 2);
}

QByteArray MxSwp08Nak()
{
    return QByteArray("\x10\x15", 2);
}

QByteArray MxSwp08Frame(const QByteArray& data)
{
    QByteArray f;
    // The worst case: each data byte doubled, two for DLE STX, two each for a doubled count and
    // checksum, two for DLE ETX.
    f.reserve(2 * data.size() + 8);
    f += char(kSwp08Dle);
    f += char(kSwp08Stx);
    unsigned sum = 0;
    for (char c : data) {
        Stuffed(f, uint8_t(c));
        sum += uint8_t(c);
    }
    // The count is that of the data before stuffing, and it enters the checksum too.
    const auto count = uint8_t(data.size());
    sum += count;
    Stuffed(f, count);
    // Data of the single byte 01 has count 01 and sum 2, so the checksum is FE and the frame reads
    // 10 02 01 01 FE 10 03.
    Stuffed(f, uint8_t(-sum & 0xFF));
    f += char(kSwp08Dle);
    f += char(kSwp08Etx);
    return f;
}

void MxSwp08Parser::Feed(const char* bytes, size_t size, std::vector<Item>& out)
{
    for (size_t i = 0; i < size; ++i) {
        const auto b = uint8_t(bytes[i]);
        if (m_state == State::Frame || m_state == State::FrameDle) {
            // Checked ahead of the state switch so that no path through a frame escapes the limit.
            // A correct frame takes at most 2 * 255 + 8 = 518 wire bytes, so the limit does not
            // cut one off. The byte that exceeds it is consumed here.
            if (++m_raw > kMaxRaw) {
                m_body.clear();
                m_state = State::Idle;
                out.push_back({Kind::Bad, {}});
                continue;
            }
        }
        switch (m_state) {
        case State::Idle:
            if (b == kSwp08Dle) m_state = State::IdleDle;
            break;
        case State::IdleDle:
            if (b == kSwp08Stx) {
                m_state = State::Frame;
                m_body.clear();
                m_raw = 2;
            } else if (b == kSwp08AckByte || b == kSwp08NakByte) {
                out.push_back({b == kSwp08AckByte ? Kind::Ack : Kind::Nak, {}});
                m_state = State::Idle;
            } else if (b != kSwp08Dle) {
                // A repeated DLE leaves the state as it is, so DLE DLE STX still opens a frame.
                m_state = State::Idle;
            }
            break;
        case State::Frame:
            if (b == kSwp08Dle) m_state = State::FrameDle;
            else m_body += char(b);
            break;
        case State::FrameDle:
            if (b == kSwp08Dle) {
                m_body += char(b);
                m_state = State::Frame;
            } else if (b == kSwp08Etx) {
                End(out);
                m_state = State::Idle;
            } else if (b == kSwp08Stx) {
                m_body.clear();  // the sender started again
                m_raw = 2;
                m_state = State::Frame;
            } else if (b == kSwp08AckByte || b == kSwp08NakByte) {
                // An answer inside a frame: the frame was cut off; the answer counts.
                m_body.clear();
                out.push_back({b == kSwp08AckByte ? Kind::Ack : Kind::Nak, {}});
                m_state = State::Idle;
            } else {
                m_body += char(kSwp08Dle);  // an unstuffed data DLE
                m_body += char(b);
                m_state = State::Frame;
            }
            break;
        }
    }
}

void MxSwp08Parser::End(std::vector<Item>& out)
{
    const int n = m_body.size();
    unsigned sum = 0;
    for (char c : m_body) sum += uint8_t(c);
    // The shortest body is one data byte, count and checksum. 01 01 FE passes: n is 3, the count
    // byte equals 1, and the sum is 256, which is 0 in the low byte. A body with more than 255
    // data bytes can't match its one-byte count and is refused as well.
    if (n < 3 || uint8_t(m_body[n - 2]) != n - 2 || (sum & 0xFF) != 0) {
        out.push_back({Kind::Bad, {}});
    } else {
        out.push_back({Kind::Message, m_body.left(n - 2)});
    }
    m_body.clear();
}

MxSwp08Numbers MxSwp08Unpack(uint8_t multiplier, uint8_t dest, uint8_t source)
{
    // Multiplier 0x21 with dest 44 and source 5 gives 2 * 128 + 44 = 300 and 1 * 128 + 5 = 133.
    return {((multiplier >> 4) & 7) * 128 + (dest & 0x7F), (multiplier & 7) * 128 + (source & 0x7F)};
}

void MxSwp08Pack(int dest, int source, uint8_t out[3])
{
    // The mask keeps three bits of the quotient, so 1024 would go out as 0; callers keep numbers
    // within 0..1023.
    out[0] = uint8_t(((dest / 128) & 7) << 4 | ((source / 128) & 7));
    out[1] = uint8_t(dest % 128);
    out[2] = uint8_t(source % 128);
}

namespace {

QByteArray Standard(uint8_t command, int dest, int source)
{
    uint8_t n[3];
    MxSwp08Pack(dest, source, n);
    QByteArray d;
    d += char(command);
    d += '\0';  // matrix 0, level 0
    d.append(reinterpret_cast<const char*>(n), 3);
    return d;
}

} // namespace

QByteArray MxSwp08Tally(int dest, int source)
{
    return Standard(0x03, dest, source);
}

QByteArray MxSwp08Connected(int dest, int source)
{
    return Standard(0x04, dest, source);
}

QByteArray MxSwp08ExtTally(uint8_t command, int dest, int source)
{
    QByteArray d;
    d += char(command);
    d += '\0';
    d += '\0';
    Word(d, dest);
    Word(d, source);
    d += '\0';
    return d;
}

// 150 sources make three messages, of 64, 64 and 22 words, starting at dests 0, 64 and 128. An
// empty list makes none.
std::vector<QByteArray> MxSwp08Dump(const std::vector<int>& sources, bool extended)
{
    constexpr int kPerMessage = 64;
    std::vector<QByteArray> out;
    const int n = int(sources.size());
    for (int first = 0; first < n; first += kPerMessage) {
        const int count = n - first < kPerMessage ? n - first : kPerMessage;
        QByteArray d;
        d += char(extended ? 0x97 : 0x17);
        d += '\0';
        if (extended) d += '\0';
        d += char(count);
        Word(d, first);
        for (int k = 0; k < count; ++k) Word(d, sources[size_t(first + k)]);
        out.push_back(d);
    }
    return out;
}

int MxSwp08NameLength(int lengthCode)
{
    return lengthCode >= 0 && lengthCode <= 4 ? kNameLength[lengthCode] : 0;
}

std::vector<QByteArray> MxSwp08Names(uint8_t command, int lengthCode, int first, const std::vector<QByteArray>& names)
{
    std::vector<QByteArray> out;
    const int length = MxSwp08NameLength(lengthCode);
    // Also guards the table lookup below, which has no entry for an unknown code.
    if (length == 0) return out;
    const int per = kNamesPerMessage[lengthCode];
    const int n = int(names.size());
    for (int at = 0; at < n; at += per) {
        const int count = n - at < per ? n - at : per;
        QByteArray d;
        d += char(command);
        d += '\0';                       // matrix (and level) 0
        if (command == 0xEA) d += '\0';  // the extended source reply has a level byte
        d += char(lengthCode);
        Word(d, first + at);
        d += char(count);
        for (int k = 0; k < count; ++k) {
            QByteArray name = names[size_t(at + k)].left(length);
            // Control characters become spaces; bytes from 0x80 up pass, since the names are
            // Latin-1.
            for (char& c : name)
                if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = ' ';
            d += name;
            d += QByteArray(length - name.size(), ' ');
        }
        out.push_back(d);
    }
    return out;
}

QByteArray MxSwp08Implementation()
{
    static const uint8_t kReplies[] = {0x03, 0x04, 0x0B, 0x17, 0x62, 0x6A, 0x6B, 0x7A,
                                       0x7B, 0x7D, 0x83, 0x84, 0x97, 0xEA, 0xEB};
    // These are the cases of the switch in MxSwp08Server::Handle; a request added or removed there
    // has to change here too.
    static const uint8_t kRequests[] = {0x01, 0x02, 0x0A, 0x15, 0x61, 0x64, 0x65, 0x66, 0x67,
                                        0x78, 0x79, 0x7C, 0x81, 0x82, 0x95, 0xE4, 0xE6};
    QByteArray d;
    d += char(0x62);
    d += char(sizeof kReplies);
    d += char(sizeof kRequests);
    d.append(reinterpret_cast<const char*>(kReplies), int(sizeof kReplies));
    d.append(reinterpret_cast<const char*>(kRequests), int(sizeof kRequests));
    return d;
}
