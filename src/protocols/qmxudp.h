#pragma once
// Text commands and EB90 relay over UDP ports 4000 to 4007, on all IPv4 addresses,
// served on the network thread's event loop. Each datagram is handled by itself;
// every reply is one datagram to the sender, from the socket that received the
// command.
//
// UDP does not prove the sender's address, so the replies one datagram may draw are
// bounded (kReplyFactor times its size, at least kReplyFloor bytes, each reply
// counted with kReplyOverhead bytes of headers); commands beyond that are neither
// carried out nor answered. A sender whose recall waits has its later datagrams
// kept (up to kSenderBytes each, kAllSendersBytes and kMaxWaitingSenders in all;
// datagrams beyond that are dropped, as a full socket buffer would).
#include "mxnetsession.h"
#include "platform/mxeventloop.h"

#include <map>
#include <memory>
#include <netinet/in.h>

class QMxUdp {
public:
    static constexpr int kFirstPort = 4000;
    static constexpr int kSockets = 8;
    static constexpr int kReplyFactor = 2;
    static constexpr int kReplyFloor = 1024;
    static constexpr int kReplyOverhead = 28;  // IPv4 and UDP headers of each reply
    static constexpr size_t kSenderBytes = 64 * 1024;
    static constexpr size_t kAllSendersBytes = 4u << 20;
    static constexpr size_t kMaxWaitingSenders = 1024;

    // The replies one datagram of size bytes may carry, headers counted.
    static int64_t ReplyBudget(int size)
    {
        return std::max<int64_t>(kReplyFloor, int64_t(kReplyFactor) * size);
    }

    QMxUdp(MxEventLoop& loop, MxUnit& unit);
    ~QMxUdp();
    QMxUdp(const QMxUdp&) = delete;
    QMxUdp& operator=(const QMxUdp&) = delete;

private:
    class Sender;
    struct Socket : MxEventLoop::Watcher {
        void OnEvents(uint32_t) override { udp->Receive(*this); }
        QMxUdp* udp = nullptr;
        int fd = -1;
    };
    // A sender: its address, port and the socket it wrote to.
    using Key = std::pair<uint64_t, int>;

    void Receive(Socket& s);
    void Handle(Socket& s, const sockaddr_in& from, const char* data, int size);
    void Settle(Sender* s);

    MxEventLoop& m_loop;
    MxUnit& m_unit;
    Socket m_sockets[kSockets];
    // Senders with a recall waiting (and what they sent since).
    std::map<Key, std::unique_ptr<Sender>> m_waiting;
    size_t m_held = 0;
};
