#pragma once
// The whole configuration as one text file (docs/web-api.md, "Backup and restore"):
// made from the running unit, and read back whole, checked line by line, before
// anything of it is applied.

#include "mxwebactions.h"
#include "mxwebreply.h"
#include "mxwebstate.h"

#include <string>

// GET /api/backup: text/plain.
MxWebReply MxWebBackup(MxWebState& state, MxWebActions& actions);

// POST /api/restore: 400 {"error":"line N: ..."} at the first bad line, else applied.
MxWebReply MxWebRestore(MxWebState& state, MxWebActions& actions, const std::string& text);

// Reads a backup for a unit of ports and scenes into change; false with the reason
// ("line 12: ...") at the first line that cannot be used.
bool MxWebParseBackup(const std::string& text, int ports, int scenes, MxWebChange* change, std::string* error);

// The escapes of a splice text line, both ways.
std::string MxWebEscapeText(const std::string& bytes);
bool MxWebUnescapeText(const std::string& text, std::string* bytes);
