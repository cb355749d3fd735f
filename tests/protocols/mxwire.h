#pragma once
// A way into the running unit for protocol tests: one of its control ports (the
// pseudo-terminal master), a TCP connection to port 5000 or a UDP socket connected
// to one of ports 4000..4007. Plain descriptors, so replies are read as a
// controller reads them.
#include <QByteArray>
#include <QList>

class MxTestUnit;

class MxWire {
public:
    enum Kind { Control0, Control1, Tcp, Udp };

    MxWire(MxTestUnit& unit, Kind kind, int udpPort = 4000);
    ~MxWire();
    MxWire(const MxWire&) = delete;
    MxWire& operator=(const MxWire&) = delete;

    Kind kind() const { return m_kind; }
    bool ok() const { return m_fd >= 0; }
    bool serial() const { return m_kind == Control0 || m_kind == Control1; }
    int fd() const { return m_fd; }

    // One write (one datagram over UDP).
    void Send(const QByteArray& bytes);
    // Reads until at least n bytes arrived or timeoutMs passed.
    QByteArray Read(int n, int timeoutMs = 3000);
    // Everything that arrives within ms.
    QByteArray ReadFor(int ms);

    // bufferBytes > 0 fixes the socket's send and receive buffers (before connecting).
    static int ConnectTcp(int port = 5000, int timeoutMs = 5000, int bufferBytes = 0);
    static int ConnectUdp(int port);
    static const char* Name(Kind k);

private:
    Kind m_kind;
    int m_fd = -1;
    bool m_own = false;
};

// Sends each chunk in turn with a pause between them, so that the unit mostly reads
// them apart (its serial pass runs every 10 ms). The serial assemblers go byte by
// byte: no reply depends on where the reads fall, the pause only varies them.
void MxSendChunks(MxWire& w, const QList<QByteArray>& chunks, int pauseMs = 40);
