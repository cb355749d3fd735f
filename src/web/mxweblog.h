#pragma once
// The unit's event log for the page: GET /api/log (JSON or CSV) and POST /api/undo,
// both through the unit's local requests "log" and "undo", and the web's own records
// (logins, failed logins, restores) told to the unit with "event".

#include "mxwebreply.h"

#include <QJsonObject>
#include <string>

// The records after ?since=<seq> (default 0), oldest first, at most ?max= (1..500,
// default 200); an operator sees only routing and scene records. ?format=csv: the
// whole log the caller may see, as CSV.
MxWebReply MxWebLog(const std::string& query, bool installer);

// {"event": N}: takes record N back as one change, recorded as this page's.
MxWebReply MxWebUndo(const QJsonObject& body);

// Whether an operator may see records of this kind (a name of docs/events.md).
bool MxWebOperatorSees(const std::string& kind);

// Tells the unit of a web event ("login installer", "restore") from peer, on a
// thread of its own: callers on the event loop do not wait for the unit.
void MxWebReportEvent(const std::string& peer, const std::string& what);
