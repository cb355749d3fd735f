#pragma once
// The commands of one network source (a TCP connection, a UDP sender) carried out in
// the order they came, one reply each, on the network thread.
//
// A recall holds only its own source: the scene's routing goes into the live map at
// once, the source's following commands wait for the second before the splice
// layout is loaded, and then the recall is answered "OK.". Everything else goes on
// meanwhile. A recall that comes next while one waits takes its place: the waiting
// one is answered at once and never loads its splice layout, so a burst of recalls
// waits one second, not one per recall.
//
// Each read or datagram is handled by itself (a command split over two is two
// commands; one beginning EB 90 is relayed whole and echoed).
#include "core/mxsource.h"
#include "platform/mxeventloop.h"

class MxUnit;

#include <cstdint>
#include <deque>
#include <netinet/in.h>
#include <string>

// "a.b.c.d:port" of an IPv4 address, and of a connected socket's peer ("" when it
// has none).
std::string MxPeerText(const sockaddr_in& a);
std::string MxPeerOf(int fd);

class MxNetSession {
public:
    // Wait between the live map and the splice layout of a recall.
    static constexpr uint32_t kRecallMs = 1000;
    // Commands carried out in one turn; the rest follow in the loop's next round, so
    // that one source's long read never holds up the others.
    static constexpr int kTurnCommands = 64;

    // Commands act on unit, which outlives the session, and name source as theirs.
    MxNetSession(MxEventLoop& loop, MxUnit& unit, MxSource source)
        : m_loop(loop), m_unit(unit), m_source(std::move(source)) {}
    virtual ~MxNetSession();
    MxNetSession(const MxNetSession&) = delete;
    MxNetSession& operator=(const MxNetSession&) = delete;

    // Queues one read or datagram. replyBudget bounds the bytes its replies may
    // carry, each reply counted with replyOverhead bytes more; commands past the
    // budget are neither carried out nor answered. -1: no bound.
    void Add(std::string data, int64_t replyBudget = -1, int replyOverhead = 0);
    // Carries out what it can: stops at a recall's wait, while Backlogged(), and
    // after kTurnCommands (going on by itself in the loop's next round).
    void Run();
    // Something is queued or a recall waits.
    bool Holding() const { return !m_reads.empty() || m_hasNext || m_recallTimer != 0; }
    // Bytes of input kept here.
    size_t HeldBytes() const { return m_heldBytes; }
    const MxSource& Source() const { return m_source; }

protected:
    virtual void Reply(const char* data, int size) = 0;
    // True while earlier replies must drain before more commands are carried out.
    virtual bool Backlogged() const { return false; }
    // Called after a recall's wait ended, or a turn went on, and the commands behind
    // it ran.
    virtual void Settled() {}

private:
    struct Read {
        std::string data;
        size_t bytes = 0;  // as added, for HeldBytes
        int pos = 0;
        int64_t budget = -1;
        int overhead = 0;
    };
    // The next command or frame, taken off the input but not carried out yet.
    struct Item {
        bool frame = false;
        std::string text;
        int recallScene = 0;  // the scene this command would recall, 0 for none
        Read* from = nullptr;
    };

    bool Take(Item& item);
    void Execute(Item& item);
    void RecallDone();
    bool Spend(Read* r, int bytes);

    MxEventLoop& m_loop;
    MxUnit& m_unit;
    const MxSource m_source;
    std::deque<Read> m_reads;
    size_t m_heldBytes = 0;
    Item m_next;
    bool m_hasNext = false;
    bool m_running = false;
    uint64_t m_turnTimer = 0;
    uint64_t m_recallTimer = 0;
    uint64_t m_recallDeadlineUs = 0;
    int m_recallScene = 0;
};
