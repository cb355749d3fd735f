#pragma once
// A router protocol client for the tests: a plain TCP socket to the unit that
// hands back what arrives one block at a time.

#include <QByteArray>

class RouterClient {
public:
    RouterClient() = default;
    RouterClient(const RouterClient&) = delete;
    RouterClient& operator=(const RouterClient&) = delete;
    ~RouterClient();

    // Connects to 127.0.0.1:port. receiveBuffer > 0 sets a small SO_RCVBUF first.
    bool Connect(int port = 9990, int receiveBuffer = 0);
    // Connects from another loopback address ("127.0.0.2"), as a second machine.
    bool ConnectFrom(const char* source, int port = 9990);
    void Close();
    void Send(const QByteArray& bytes);
    int Fd() const { return m_fd; }

    // The next block through its empty line ("ACK\n\n" is one); empty when none
    // came within timeoutMs.
    QByteArray Next(int timeoutMs = 20000);
    // Everything through "END PRELUDE:\n\n".
    QByteArray Prelude(int timeoutMs = 20000);
    // Whatever is buffered or arrives within ms, as it stands.
    QByteArray Drain(int ms);
    // True once the unit closed the connection (EOF or reset) within timeoutMs.
    bool ClosedByPeer(int timeoutMs);
    // The same without reading anything: true once the peer reset the connection.
    bool ResetWhileNotReading(int timeoutMs);

private:
    bool Open(int port, int receiveBuffer, const char* source);
    bool Fill(int timeoutMs);
    int m_fd = -1;
    bool m_closed = false;
    QByteArray m_buf;
};
