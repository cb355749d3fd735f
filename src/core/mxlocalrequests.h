#pragma once
// Named local requests that other parts of the unit answer (for example "counters"):
// the local channel (protocols/mxlocalserver) hands a request it does not serve
// itself to the handler registered under its first word.
#include <string>

// Takes the rest of the request line after the name (may be empty) and returns the
// whole reply line without a newline: "OK", "OK <data>" or "ERR <reason>". Runs on
// the network thread; must not block.
using MxLocalHandler = std::string (*)(const std::string& args);

// Registers handler for name (one word, lower case); a later registration of the
// same name takes its place, a null handler removes it. Any thread.
void MxAddLocalRequest(const std::string& name, MxLocalHandler handler);

// The handler registered for name, or null.
MxLocalHandler MxFindLocalRequest(const std::string& name);
