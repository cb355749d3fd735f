#pragma once
// Events to a remote syslog receiver: RFC 5424 messages, over UDP (one datagram
// each) or TCP (octet-counted framing, RFC 6587). The fields of the event go in
// one structured-data element, kMxSyslogSdId (docs/events.md).

#include "mxevent.h"

#include <cstdint>
#include <string>

constexpr const char* kMxSyslogSdId = "mxevent@32473";

struct MxSyslogTarget {
    std::string host;
    int port = 514;
    bool tcp = false;
};

// "host:port", "host" (port 514), "[v6]:port"; proto "udp" (or empty) or "tcp".
// False with the reason for anything else.
bool MxSyslogParseTarget(const std::string& hostPort, const std::string& proto, MxSyslogTarget* t,
                         std::string* reason);

// The message of an event, without framing.
std::string MxSyslogMessage(const MxEvent& e, const std::string& hostname, int pid);

// Sends messages to one target. Never blocks for long: the connection of TCP is
// waited for at most kConnectMs and tried again no sooner than kRetryMs after a
// failure; while it is down messages are dropped (counted). Not thread-safe.
class MxSyslogSender {
public:
    static constexpr int kConnectMs = 500;
    static constexpr int kRetryMs = 2000;
    static constexpr size_t kMaxQueued = 256 * 1024;  // TCP bytes not yet taken by the socket

    explicit MxSyslogSender(MxSyslogTarget target);
    ~MxSyslogSender();
    MxSyslogSender(const MxSyslogSender&) = delete;
    MxSyslogSender& operator=(const MxSyslogSender&) = delete;

    void Send(const std::string& message);
    // Hands on what TCP could not take at once; true when nothing waits.
    bool Pump();
    uint64_t Dropped() const { return m_dropped; }

private:
    bool Connect();
    void Drop();

    MxSyslogTarget m_target;
    int m_fd = -1;
    uint64_t m_nextTry = 0;  // MxClockMs of the next connection try
    std::string m_out;       // TCP framing not yet written
    uint64_t m_dropped = 0;
    bool m_said = false;     // the receiver being unreachable was said
};
