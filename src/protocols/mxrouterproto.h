#pragma once
// The router protocol of TCP 9990 without sockets: the block framer that a
// connection feeds its bytes through, the reading of a request block, the lock
// table, and the text of the blocks we send. Kept apart from the server so that it
// can be driven, split and fuzzed on its own.
//
// Wire facts that shape this code: blocks are a header in capitals ending with a
// colon, lines, and one empty line; we send bare LF only; clients send LF, CR or
// CR LF and may indent lines; indices are 0-based; labels are UTF-8.

#include <QByteArray>
#include <QString>
#include <vector>

// One block as it came off the wire: its header line (colon included) and lines,
// each with leading blanks and the line end taken off.
struct MxRouterBlock {
    QByteArray header;
    std::vector<QByteArray> lines;
    bool oversized = false;  // went past the framer's bounds; its lines were dropped
};

// Splits a byte stream into blocks. Keeps a partial block between calls, so bytes
// may arrive in pieces of any size. Memory is bounded: a line or a block past the
// limits is not kept, and the block is reported as oversized at its empty line.
class MxRouterFramer {
public:
    static constexpr int kMaxLine = 1024;
    static constexpr int kMaxLines = 1024;
    static constexpr int kMaxBlockBytes = 64 * 1024;

    // Appends every block completed by these bytes to out, in order.
    void Feed(const char* data, int len, std::vector<MxRouterBlock>& out);

private:
    void EndLine(std::vector<MxRouterBlock>& out);

    QByteArray m_line;
    MxRouterBlock m_block;
    bool m_inBlock = false;
    bool m_afterCR = false;   // a LF right after a CR ends nothing
    bool m_lineTooLong = false;
    int m_blockBytes = 0;
};

enum class MxRouterKind {
    Unknown,
    Ping,
    Preamble,       // PROTOCOL PREAMBLE:
    Device,         // VIDEOHUB DEVICE:
    InputLabels,    // INPUT LABELS:
    OutputLabels,   // OUTPUT LABELS:
    Locks,          // VIDEO OUTPUT LOCKS:
    Routing,        // VIDEO OUTPUT ROUTING:
    Configuration,  // CONFIGURATION:
    InputStatus,    // VIDEO INPUT STATUS:
    OutputStatus,   // VIDEO OUTPUT STATUS:
    EndPrelude,     // END PRELUDE:
};

// A request block read against the unit's port count. ok is false for anything we
// answer NAK without looking at the unit's state: an unknown header, a bad index,
// input or lock word, a malformed line, lines in a block we cannot change, a
// friendly name that is too long or holds control characters.
struct MxRouterRequest {
    MxRouterKind kind = MxRouterKind::Unknown;
    bool ok = false;
    bool dump = false;  // header alone: asks for the whole block
    struct Route { int output; int input; };
    struct Label { int index; QByteArray utf8; };
    struct Lock { int output; char state; };  // 'O', 'U' or 'F'
    std::vector<Route> routes;
    std::vector<Label> labels;
    std::vector<Lock> locks;
    bool hasName = false;     // VIDEOHUB DEVICE: with a "Friendly name:" line
    QByteArray friendlyName;  // UTF-8, blanks around taken off; empty = back to the default
};

MxRouterRequest MxRouterRead(const MxRouterBlock& block, int ports);

// The header text of a kind, colon included ("VIDEO OUTPUT ROUTING:").
const char* MxRouterHeader(MxRouterKind kind);

// Who holds the lock of each output: the client's address as text ("127.0.0.2"),
// empty for a free output. Every connection from one address shares its locks, and
// they stay when the connection closes. One owner per output at most, so the table
// never holds more than the outputs.
class MxRouterLocks {
public:
    explicit MxRouterLocks(int outputs = 0) : m_owner(size_t(outputs)) {}
    QByteArray Owner(int output) const;
    // 'O' locked by viewer, 'L' locked by another, 'U' free.
    char View(int output, const QByteArray& viewer) const;
    bool LockedByOther(int output, const QByteArray& viewer) const;
    // Sets the owner (empty frees); true when that changed who holds it.
    bool Set(int output, const QByteArray& owner);

private:
    std::vector<QByteArray> m_owner;
};

// Text of one label as the unit holds it (a Latin-1 caption field, at most 31 bytes)
// turned into the line text we send: UTF-8, control characters as spaces so that a
// caption written by another process can never break the framing.
QByteArray MxRouterLabelText(const char* latin1, int maxLen);

// A label from a client as it goes into a caption field: converted to Latin-1
// (characters it cannot hold as '?', control characters as spaces), cut to maxLen
// bytes. Empty gives the port's number, which is also what the caption file
// yields for an empty caption.
QByteArray MxRouterCaptionText(const QByteArray& utf8, int index, int maxLen);

// What the prelude says about the unit.
struct MxRouterDevice {
    int ports = 0;
    QByteArray modelName;
    QByteArray friendlyName;
    QByteArray uniqueId;
};

// Longest friendly name we keep, in bytes of UTF-8.
constexpr int kMxRouterNameMax = 63;

// True for a name we can keep and send: valid UTF-8, at most kMxRouterNameMax
// bytes, no control characters (they would break the framing or the settings file).
bool MxRouterNameValid(const QByteArray& utf8);

// The prelude blocks up to and including CONFIGURATION's, without the lock,
// label and routing blocks that the server fills in between.
QByteArray MxRouterPreambleBlock();
QByteArray MxRouterDeviceBlock(const MxRouterDevice& device);
// The device block holding just the friendly name, as a change is pushed.
QByteArray MxRouterNameBlock(const QByteArray& friendlyName);
QByteArray MxRouterConfigurationBlock();
// The port status of a router without monitoring outputs: every port present.
QByteArray MxRouterStatusBlock(bool input, int ports);
QByteArray MxRouterEndPrelude();

// "ACK\n\n" and "NAK\n\n".
extern const char* const kMxRouterAck;
extern const char* const kMxRouterNak;

// Hardware address text ("00:1a:2b:3c:4d:5e") to the 12 upper-case hex digits of a
// unique ID; empty when the text is not a usable unicast address.
QByteArray MxRouterIdFromMac(const QByteArray& text);
// True for exactly 12 hex digits.
bool MxRouterIdValid(const QByteArray& id);
