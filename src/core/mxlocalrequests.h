#pragma once
// Named local requests that other parts of the unit answer (for example "counters"):
// the local channel (protocols/mxlocalserver) hands a request it does not serve
// itself to the handler registered under its first word.
#include "mxsource.h"

#include <cstdint>
#include <string>
#include <vector>

// Takes the rest of the request line after the name (may be empty) and returns the
// whole reply line without a newline: "OK", "OK <data>" or "ERR <reason>". Runs on
// the network thread; must not block.
using MxLocalHandler = std::string (*)(const std::string& args);

// Registers handler for name (one word, lower case); a later registration of the
// same name takes its place, a null handler removes it. Any thread.
void MxAddLocalRequest(const std::string& name, MxLocalHandler handler);

// The handler registered for name, or null.
MxLocalHandler MxFindLocalRequest(const std::string& name);

// Plans taking back event seq of the unit's log: each output (0-based) with its
// input now (before) and the one it goes back to (after; MX_ROUTE_NONE for off).
// False, with the reason, when the event cannot be taken back. Network thread;
// must not block.
using MxUndoPlanner = bool (*)(uint64_t seq, std::vector<MxRouteEdit>* change, std::string* reason);
// Registers the planner of the "undo" request (null: none). Any thread.
void MxSetUndoPlanner(MxUndoPlanner planner);
MxUndoPlanner MxFindUndoPlanner();
