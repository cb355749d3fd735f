#pragma once
// The control port that swp08/serial names speaks SW-P-08 instead of text commands:
// its bytes, read by the communication thread, go to the SW-P-08 endpoint on the
// network thread, which answers on the port and tells it of every change. The other
// port keeps the text commands and EB90 frames.
#include "core/mxportprotocol.h"

#include <QByteArray>
#include <mutex>

class MxEventLoop;
class MxSwp08Server;

// swp08/serial as setup.ini holds it now: 0 for /dev/ttymxc3, 1 for /dev/ttymxc4,
// -1 (off) for anything else.
int MxSwp08SerialSetting();

class MxSwp08Ports final : public MxPortProtocol {
public:
    // port: the control port that speaks SW-P-08 (0 or 1), -1 for none. The text
    // protocol serves the others; it outlives this. line: the port's descriptor
    // when it is open already (its number stays across reopens): the endpoint tells
    // it of changes from the attachment on, not only from its first byte.
    MxSwp08Ports(MxPortProtocol& text, int port, int line = -1) : m_text(text), m_port(port), m_line(line) {}

    int Port() const { return m_port; }
    // From now on the port's bytes go to server on loop; null: they are dropped (as
    // before the endpoint exists). Any thread; the server outlives the attachment.
    void Attach(MxEventLoop* loop, MxSwp08Server* server);

    int Feed(int port, int fd, unsigned char b) override;
    bool NextIsRecall(int port, const unsigned char* held, int len) const override;
    void RecallOver(int port, int fd) override;

private:
    static constexpr int kMaxPending = 64 * 1024;  // if the network thread falls behind
    void Deliver();

    MxPortProtocol& m_text;
    const int m_port;
    const int m_line;
    std::mutex m_lock;  // the fields below: the communication thread and the loop's
    MxEventLoop* m_loop = nullptr;
    MxSwp08Server* m_server = nullptr;
    QByteArray m_pending;
    int m_fd = -1;
    bool m_posted = false;
};
