#pragma once
// The listening socket of a TCP endpoint on the event loop: takes connections as
// they come, at most a cap of them at a time (one more is accepted and closed at
// once, so that its client learns at once), and at the descriptor limit stops
// accepting for a moment instead of trying again at once, which would spin.
#include "platform/mxeventloop.h"

#include <cstdint>
#include <functional>

class MxTcpListener : public MxEventLoop::Watcher {
public:
    static constexpr uint32_t kPauseMs = 100;

    // onAccept takes a new connection's descriptor (and owns it); clients tells how
    // many connections the endpoint holds.
    MxTcpListener(MxEventLoop& loop, uint16_t port, int maxClients, std::function<void(int fd)> onAccept,
                  std::function<int()> clients);
    ~MxTcpListener() override;
    MxTcpListener(const MxTcpListener&) = delete;
    MxTcpListener& operator=(const MxTcpListener&) = delete;

    bool Listening() const { return m_fd >= 0; }
    // errno of the failed listen, 0 when listening.
    int Error() const { return m_error; }

    void OnEvents(uint32_t) override;

private:
    void Pause();

    MxEventLoop& m_loop;
    int m_fd = -1;
    int m_error = 0;
    int m_maxClients;
    std::function<void(int)> m_onAccept;
    std::function<int()> m_clients;
    bool m_watched = false;
    uint64_t m_timer = 0;
};
