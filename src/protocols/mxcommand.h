#pragma once
// The text command interpreter and the framing around it, kept apart from the
// communication object so that every transport (the two control ports, TCP, UDP)
// and the fuzzers run the very same code:
//   MxInterpretCommand   one command -> result (0, -1, -2, or a query for input n)
//   MxFormatReply        result -> reply text ("OK.", "ERR.", "3x1&2.")
//   MxTextFeed           serial text assembler, one byte at a time
//   MxFrameFeed          serial EB90 frame assembler, one byte at a time
//   MxNetCommands        cuts one network read or datagram into commands
//   MxNetNextCommand     the same, one command per call

#include <cstddef>

// What a command may do to the unit. QMxComm carries it out on the shared block;
// a fuzzer records it instead. Numbers are 0-based and already range-checked.
class MxCommandTarget {
public:
    virtual ~MxCommandTarget() = default;
    virtual int Ports() = 0;  // nPort, bounded to the route map
    virtual void OneToAll(unsigned short input) = 0;
    virtual void AllToAll() = 0;
    virtual void OneToSome(unsigned short input, unsigned short* outputs, int count) = 0;
    // The store's result: below 0 when nothing was written (a number outside 0..S, or
    // a write that failed).
    virtual int SaveScene(int n) = 0;
    virtual void LoadScene(int n) = 0;
    virtual void SetBeep(int on) = 0;
};

constexpr int MX_CMD_OK = 0;
constexpr int MX_CMD_ERR = -1;
constexpr int MX_CMD_TEMP = -2;
constexpr int MX_CMD_MAX = 4096;       // serial command buffer and the number list
constexpr int MX_FRAME_MAX = 4096;     // longest EB90 frame
constexpr int MX_FRAME_MIN = 5;        // header and end byte
constexpr int MX_REPLY_MAX = 4096;

// Interprets cmd[0..len), which must be followed by a NUL byte and be lower case.
// Separators inside it are overwritten with NUL bytes. Changes nothing unless the
// whole command is valid: every output within 1..nPort, the input within 0..nPort,
// at most MX_CMD_MAX numbers.
int MxInterpretCommand(MxCommandTarget& target, char* cmd, unsigned short len);

// The scene (1..nScene) that the lower-case command cmd[0..len) would recall, 0 when
// it recalls none. Carries nothing out.
int MxRecallScene(const char* cmd, size_t len);

// The reply to a result, for every result but the temperature request (which only
// the serial ports answer): "OK.", the query reply for 1..nPort, otherwise "ERR.".
// Reads nPort and the live map from g_mxConfig. Returns the length written into buf
// (size MX_REPLY_MAX or more), no terminator.
int MxFormatReply(int result, char* buf);

// The serial text assembler: lower-cases c; a terminator ('!', '.', '$', '%', CR)
// hands the held characters, NUL-terminated, to onCommand(cmd, len) and empties the
// buffer; any other byte is stored, and a 4096th byte drops everything held.
template <class OnCommand>
inline void MxTextFeed(char (&cmd)[MX_CMD_MAX], unsigned short& len, char c, OnCommand&& onCommand)
{
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    switch (c) {
    case '!': case '.': case '$': case '%': case '\r':
        if (len >= MX_CMD_MAX) len = 0;  // never trust a count another thread may have seen torn
        cmd[len] = '\0';
        onCommand(cmd, len);
        len = 0;
        return;
    default:
        if (len + 1 >= MX_CMD_MAX) {
            len = 0;
            return;
        }
        cmd[len++] = c;
    }
}

// The serial EB90 assembler, in stages: sync 0xEB, sync 0x90, length high, length
// low, then body up to the declared length. A complete frame whose last byte is
// 0x00 goes to onFrame(frame, length); one with any other end byte, a declared
// length above 4096, and one below 5 (no room for a body and end byte: it still
// takes one byte after the header, then is dropped) are dropped silently.
template <class OnFrame>
inline void MxFrameFeed(unsigned char (&cmd)[MX_FRAME_MAX], unsigned short& size, unsigned short& len,
                        unsigned char b, OnFrame&& onFrame)
{
    switch (size) {
    case 0:
        if (b == 0xEB) cmd[size++] = b;
        return;
    case 1:
        if (b == 0x90) cmd[size++] = b;
        else size = 0;
        return;
    case 2:
        cmd[size++] = b;
        return;
    case 3:
        cmd[size++] = b;
        len = (unsigned short)((cmd[2] << 8) | b);
        if (len > MX_FRAME_MAX) size = 0;
        return;
    default:
        if (size >= MX_FRAME_MAX || len > MX_FRAME_MAX) {  // cannot happen; stay inside the buffer
            size = 0;
            return;
        }
        cmd[size++] = b;
        if (size < len) return;
        size = 0;
        if (len < MX_FRAME_MIN || cmd[len - 1] != 0x00) return;
        onFrame(cmd, int(len));
    }
}

// Network framing, one command at a time, so that a reader can stop between two
// commands and go on later: lower-cases data from pos up to the next end ('.', '!',
// '%', '$', CR or LF, or the end of data), puts a NUL there and moves pos past it.
// Returns the length of the next non-empty command with *cmd pointing at it, or -1
// when data holds no more (pos is then size + 1). data[size] must be writable.
inline int MxNetNextCommand(char* data, int size, int& pos, char** cmd)
{
    while (pos <= size) {
        const int start = pos;
        int i = start;
        for (; i < size; ++i) {
            char& c = data[i];
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
            if (c == '.' || c == '!' || c == '%' || c == '$' || c == '\r' || c == '\n') break;
        }
        data[i] = '\0';
        pos = i + 1;
        if (i > start) {
            *cmd = data + start;
            return i - start;
        }
    }
    return -1;
}

// Network framing of a whole read or datagram: every non-empty command in order to
// onCommand(cmd, len), NUL-terminated. data[size] must be writable (a NUL); data is
// modified in place.
template <class OnCommand>
inline void MxNetCommands(char* data, int size, OnCommand&& onCommand)
{
    int pos = 0;
    char* cmd = nullptr;
    for (int len; (len = MxNetNextCommand(data, size, pos, &cmd)) >= 0;) onCommand(cmd, len);
}
