/*
 * Each client holds either a changed mark or one waiting answer, never both, so changes between
 * two watches collapse into one reply.
 */
#include "mxlocalwatch.h"

#include <utility>
#include <vector>

bool MxLocalWatch::Ask(const void* client, Answer answer)
{
    // An unknown client is inserted here with changed set, so its first Ask returns true.
    Watcher& w = m_watchers[client];
    if (w.changed) {
        w.changed = false;
        return true;
    }
    w.waiting = std::move(answer);
    return false;
}

void MxLocalWatch::Forget(const void* client)
{
    m_watchers.erase(client);
}

void MxLocalWatch::Changed()
{
    // Answered after the walk: an answer may ask again or end its connection.
    std::vector<Answer> due;
    for (auto& entry : m_watchers) {
        Watcher& w = entry.second;
        if (!w.waiting) {
            w.changed = true;
            continue;
        }
        due.push_back(std::move(w.waiting));
        // A moved-from std::function may still test non-empty, which would hide the next change
        // from this client.
        w.waiting = nullptr;
    }
    for (Answer& a : due) a();
}
