#pragma once
// A SW-P-08 client for the tests: a plain TCP socket to the unit that hands back
// what arrives one piece at a time (an ACK, a NAK or a whole frame, as wire bytes),
// cut by its own reading of the framing rather than the unit's.
#include <QByteArray>

// Bytes from hex text ("10 02 01 ..."), blanks ignored.
QByteArray Hex(const char* text);
// Wire bytes as hex text, for messages.
QByteArray HexOf(const QByteArray& bytes);
// The framed message of data (count, checksum, stuffing), built here apart from the unit.
QByteArray Framed(const QByteArray& data);
// The data of a framed message; empty when its count or checksum is wrong.
QByteArray DataOf(const QByteArray& frame);

class Swp08Client {
public:
    Swp08Client() = default;
    Swp08Client(const Swp08Client&) = delete;
    Swp08Client& operator=(const Swp08Client&) = delete;
    ~Swp08Client();

    // Connects to 127.0.0.1:port, from source ("127.0.0.2") when given.
    bool Connect(int port = 8910, const char* source = nullptr);
    // Uses a line that is already open (a pseudo-terminal's master), without owning it.
    void Use(int fd)
    {
        m_fd = fd;
        m_own = false;
    }
    void Send(const QByteArray& bytes);
    int Fd() const { return m_fd; }
    // Whether each frame that Next hands back is ACKed at once (as clients do).
    void SetAcking(bool on) { m_acking = on; }

    // The next piece: "\x10\x06", "\x10\x15" or a frame; any other byte alone.
    // Empty when nothing came within timeoutMs.
    QByteArray Next(int timeoutMs = 20000);
    // The pieces that make up exactly `bytes`, joined; stops early at a mismatch.
    QByteArray NextBytes(int size, int timeoutMs = 20000);

private:
    bool Fill(int timeoutMs);
    int m_fd = -1;
    bool m_own = true;  // a socket of ours
    bool m_acking = true;
    QByteArray m_buf;
};
