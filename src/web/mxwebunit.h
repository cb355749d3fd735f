#pragma once
// The unit's own endpoints on the loopback address, as mxweb uses them: one text
// command on TCP 5000, and blocks on the router endpoint (TCP 9990). Each exchange
// opens its own connection and blocks the calling thread (a request's, never the one
// that pushes to the pages) until the answer or a deadline.

#include <string>
#include <vector>

// Sends one text command ("save3.") and returns its reply ("OK."), empty when the
// unit could not be reached or did not answer within timeoutMs. *sent (when given)
// tells whether the command left: a connection the unit has not accepted yet is
// still served later (at its descriptor limit it waits in the backlog), so a
// command sent but not answered may still be carried out.
std::string MxUnitCommand(const std::string& command, int timeoutMs, bool* sent = nullptr);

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
