#pragma once
// The unit's local requests (docs/shared-block.md): a Unix stream socket in the board
// root (MxLocalSocketPath, mode 0660) that only processes on the board can reach.
// One request a line, one reply line each, in order, served on the network thread:
//   save-settings                    the settings as the block holds them, stored
//   scene-caption <n> <text>         scene n's caption (UTF-8, Latin-1 in the block)
//   caption input|output <n> <text>  a port's caption, as a router label block;
//                                    "scene <n> <text>" as scene-caption; several
//                                    split by tabs taken whole as one change
//   scene-save <n>, scene-recall <n> as save<n>. and recall<n>. from the network:
//                                    a recall is answered once its splice layout is
//                                    loaded a second later, the connection's later
//                                    lines waiting for it
//   salvo <out>:<in>|off ...         1-based routes, taken whole as one change
//                                    (refused when a router client locked one)
//   undo <seq>                       event seq of the log taken back as one change
//   event login|login-failed <role>, event restore   the web interface's records
//   swp08                            the SW-P-08 endpoint's state
//   watch                            answered "OK" once the routing or captions
//                                    changed since the connection's last watch was
//                                    answered (its first at once); later lines wait
//   <name> [args]                    a request registered in core/mxlocalrequests.h
// A line may begin "@web <peer> ": the change is then the web interface's, for that
// peer. Replies: "OK", "OK <data>" or "ERR <reason>".
#include "mxconnection.h"
#include "mxlocalwatch.h"
#include "core/mxsource.h"
#include "platform/mxeventloop.h"

#include <string>
#include <unordered_set>

class MxRouterLocks;
class MxUnit;

class MxLocalServer : public MxEventLoop::Watcher {
public:
    static constexpr int kMaxClients = 16;
    // A caption request for every port and scene of a unit at 160 ports fits.
    static constexpr size_t kMaxLine = 32 * 1024;
    static constexpr size_t kMaxUnsent = 64 * 1024;
    // Wait between a recall's routing and its splice layout.
    static constexpr uint32_t kRecallMs = 1000;
    // Wait before accepting again once the process ran out of descriptors.
    static constexpr uint32_t kPauseMs = 100;

    // Listens at once; a failure is said in one line and leaves the channel off. A
    // salvo does not touch outputs that router clients locked (locks may be null).
    MxLocalServer(MxEventLoop& loop, MxUnit& unit, const MxRouterLocks* locks);
    ~MxLocalServer() override;
    MxLocalServer(const MxLocalServer&) = delete;
    MxLocalServer& operator=(const MxLocalServer&) = delete;

    bool Listening() const { return m_fd >= 0; }
    // The routing or captions changed: due watches are answered. On the network
    // thread.
    void Changed();
    void OnEvents(uint32_t events) override;

    // One request line (no newline) from src, answered without a newline. On the
    // network thread. A recall sets *recalled to its scene: its splice layout is
    // the caller's to load a second later (without recalled, never).
    std::string Answer(const std::string& line, const MxSource& src, int* recalled = nullptr);

private:
    class Client;
    void Close(Client* c);
    void Pause();

    MxEventLoop& m_loop;
    MxUnit& m_unit;
    const MxRouterLocks* m_locks;
    std::string m_path;
    int m_fd = -1;
    bool m_watched = false;
    uint64_t m_pause = 0;
    std::unordered_set<Client*> m_clients;
    MxLocalWatch m_watch;
};
