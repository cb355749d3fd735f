#pragma once
// The "watch" local request: answered once the unit's routing or captions changed
// since the connection's previous watch was answered (a connection's first watch at
// once). A process that follows the unit so looks at the block once an answer,
// however many changes a flood makes meanwhile, and the unit does no more per
// change than mark its watchers. On the network thread.
#include <functional>
#include <unordered_map>

class MxLocalWatch {
public:
    using Answer = std::function<void()>;

    // True when the watch of client is due now (the caller answers it); otherwise
    // answer is kept and called by the change that makes it due.
    bool Ask(const void* client, Answer answer);
    // The client's connection ended: its watch is dropped unanswered.
    void Forget(const void* client);
    // The routing or captions changed.
    void Changed();

private:
    struct Watcher {
        bool changed = true;  // since its last answer
        Answer waiting;
    };
    std::unordered_map<const void*, Watcher> m_watchers;
};
