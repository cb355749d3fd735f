#pragma once
// The unit's own endpoints as mxweb uses them: one text command on TCP 5000 and
// blocks on the router endpoint (TCP 9990), each exchange on its own connection,
// blocking the calling thread (a request's, never the one that pushes to the pages)
// until the answer or a deadline; and the standing watch of the unit's changes on
// its local socket.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Sends one text command ("save3.") and returns its reply ("OK."), empty when the
// unit could not be reached or did not answer within timeoutMs. *sent (when given)
// tells whether the command left: a connection the unit has not accepted yet is
// still served later (at its descriptor limit it waits in the backlog), so a
// command sent but not answered may still be carried out.
std::string MxUnitCommand(const std::string& command, int timeoutMs, bool* sent = nullptr);

// Whether the unit's TCP 5000 takes a connection now. It listens only once its block
// is filled and its pass loop runs, so this tells a unit in its first second (uptime
// still 0) from one that died there. Waits at most a few milliseconds: a connection
// not made by then counts as no.
bool MxUnitAnswers();

// Unreachable: nothing was sent; NoAnswer: sent, and it may still be carried out.
enum class MxRouterAnswer { Ack, Nak, Unreachable, NoAnswer };

// One connection to the router endpoint. Open reads the prelude, which tells the
// locks and the input labels as the endpoint shows them.
class MxRouterLink {
public:
    ~MxRouterLink();
    bool Open(int port, int timeoutMs);

    // Per output (0-based): 'U' free, 'L' locked by another router client.
    char Lock(int output) const;
    // Input label (0-based) as the endpoint shows it, UTF-8.
    std::string InputLabel(int input) const;

    // Sends one block (header, lines, and the closing empty line) and waits for
    // the unit's ACK or NAK; changes pushed meanwhile are passed over.
    MxRouterAnswer Send(const std::string& block, int timeoutMs);

private:
    bool ReadBlock(std::string* block, int timeoutMs);

    int m_fd = -1;
    std::string m_pending;
    std::string m_locks;
    std::vector<std::string> m_inputs;
};

// A standing watch on the unit's changes through its local requests ("watch",
// docs/shared-block.md): changed() is called on the follower's own thread when the
// unit answers that its routing or captions changed, and when the link comes up or
// goes down. While the link is down (the unit restarting) it tries again every
// kRetryMs. After an answer the next watch waits kGatherMs, so that a flood of
// changes wakes mxweb once a gap, not once a change; the first change after a quiet
// spell is told at once.
class MxUnitFollower {
public:
    static constexpr int kRetryMs = 1000;
    static constexpr int kGatherMs = 2;

    explicit MxUnitFollower(std::function<void()> changed) : m_changed(std::move(changed)) {}
    ~MxUnitFollower();
    void Start();
    void Stop();
    // Whether the first watch was answered and the connection stands.
    bool Up() const { return m_up.load(std::memory_order_acquire); }

private:
    void Run();
    // Watches on fd until the connection ends or Stop; false on Stop.
    bool Follow(int fd);
    // Waits for fd readable (or just the stop, fd < 0) up to ms (-1: no limit):
    // 1 readable, 0 timed out, -1 stopped.
    int Wait(int fd, int ms);

    std::function<void()> m_changed;
    std::atomic<bool> m_up{false};
    int m_stopFd = -1;  // eventfd, written by Stop
    std::thread m_thread;
};
