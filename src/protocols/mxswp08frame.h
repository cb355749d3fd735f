#pragma once
// The SW-P-08 router protocol without sockets: the data-link framing (DLE stuffing,
// byte count, checksum, ACK and NAK) and the layout of the messages we send. Kept
// apart from the server so that it can be driven, split and fuzzed on its own.
//
// A frame is DLE STX, the data (command byte and fields), the byte count of the
// data and the checksum that makes data + count + checksum sum to 0 mod 256, then
// DLE ETX; every DLE inside data, count or checksum is sent twice.
#include <QByteArray>
#include <cstdint>
#include <vector>

constexpr uint8_t kSwp08Dle = 0x10;
constexpr uint8_t kSwp08Stx = 0x02;
constexpr uint8_t kSwp08Etx = 0x03;
constexpr uint8_t kSwp08AckByte = 0x06;
constexpr uint8_t kSwp08NakByte = 0x15;

// The two-byte answers (no frame).
QByteArray MxSwp08Ack();
QByteArray MxSwp08Nak();

// The whole frame of one message's data (1..255 bytes).
QByteArray MxSwp08Frame(const QByteArray& data);

// Splits a byte stream into what the peer sent: messages (their data, checked),
// ACKs, NAKs, and frames to be NAKed. Keeps a partial frame between calls, so bytes
// may arrive in pieces of any size. Bytes outside a frame are skipped up to the next
// DLE STX; a DLE STX inside a frame starts it again; a DLE followed by anything but
// DLE, ETX, STX, ACK or NAK inside a frame is taken as a literal DLE (some clients
// never stuff). A frame longer than kMaxRaw bytes on the wire is dropped, NAKed, and
// the rest of it skipped, so memory stays bounded.
class MxSwp08Parser {
public:
    static constexpr int kMaxRaw = 600;

    enum class Kind { Message, Ack, Nak, Bad };
    struct Item {
        Kind kind;
        QByteArray data;  // of a Message: command byte and fields
    };

    void Feed(const char* bytes, size_t size, std::vector<Item>& out);

private:
    void End(std::vector<Item>& out);

    enum class State { Idle, IdleDle, Frame, FrameDle };
    State m_state = State::Idle;
    QByteArray m_body;  // data, count and checksum, unstuffed
    int m_raw = 0;      // wire bytes of the frame so far
};

// Numbers of the standard commands: bits 6..4 of the multiplier carry dest DIV 128,
// bits 2..0 source DIV 128; 0..1023 each.
struct MxSwp08Numbers {
    int dest;
    int source;
};
MxSwp08Numbers MxSwp08Unpack(uint8_t multiplier, uint8_t dest, uint8_t source);
// Multiplier, dest MOD 128, source MOD 128.
void MxSwp08Pack(int dest, int source, uint8_t out[3]);

// Message data we send. Standard numbers are 0..1023, extended ones 0..65535.
QByteArray MxSwp08Tally(int dest, int source);      // 03
QByteArray MxSwp08Connected(int dest, int source);  // 04
QByteArray MxSwp08ExtTally(uint8_t command, int dest, int source);  // 83 or 84
// Word-form tally dumps of sources[0..n-1] (dests 0..n-1), at most 64 a message:
// 17 (standard) or 97 (extended).
std::vector<QByteArray> MxSwp08Dump(const std::vector<int>& sources, bool extended);
// Names of the given length code (0..4: 4, 8, 12, 16, 32 characters), as many a
// message as the protocol allows, numbered from first. command: 6A, 6B, EA or EB.
// Each name is Latin-1, cut or padded with spaces to the length.
std::vector<QByteArray> MxSwp08Names(uint8_t command, int lengthCode, int first, const std::vector<QByteArray>& names);
// Characters of a length code, 0 for a code we do not know.
int MxSwp08NameLength(int lengthCode);
// The implementation status (62): the reply and request codes we serve.
QByteArray MxSwp08Implementation();
