/*
 * Holds the process-wide handler table behind a mutex and the undo planner in an atomic, so one
 * thread may register while another looks up.
 */
#include "mxlocalrequests.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, MxLocalHandler>& Handlers()
{
    // Built on first use, so registering works even during static initialization.
    static auto* handlers = new std::map<std::string, MxLocalHandler>;  // never destroyed
    return *handlers;
}

} // namespace

void MxAddLocalRequest(const std::string& name, MxLocalHandler handler)
{
    std::lock_guard<std::mutex> lock(Lock());
    if (handler) Handlers()[name] = handler;
    else Handlers().erase(name);
}

namespace {
std::atomic<MxUndoPlanner> g_undoPlanner{nullptr};
} // namespace

void MxSetUndoPlanner(MxUndoPlanner planner)
{
    g_undoPlanner.store(planner);
}

MxUndoPlanner MxFindUndoPlanner()
{
    return g_undoPlanner.load();
}

MxLocalHandler MxFindLocalRequest(const std::string& name)
{
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Handlers().find(name);
    // The pointer is copied out under the lock; the caller runs the handler without it.
    return it == Handlers().end() ? nullptr : it->second;
}
