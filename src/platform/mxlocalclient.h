#pragma once
// The client side of the unit's local requests (docs/shared-block.md): the board's
// other processes ask the unit for a change over a Unix stream socket in the board
// root, one request line and one reply line. Needs nothing of the unit's code, so
// mxweb and mxbridge link it with the platform alone.
#include <string>

// Where the unit listens: <board root>/tmp/mxswitch.sock.
std::string MxLocalSocketPath();

// A connection to the unit's socket (non-blocking, close-on-exec), or -1 with the
// reason in *why. Waits up to timeoutMs while the unit's backlog is full.
int MxLocalConnect(int timeoutMs, std::string* why);

// Sends line (without its newline; it must hold none) and waits up to timeoutMs in
// all for the reply line, which goes into *reply without its newline: "OK", "OK
// <data>", or "ERR <reason>". True for an OK reply. False for an ERR reply, and,
// with a reason of its own in *reply ("ERR no unit: ...", "ERR timeout"), when the
// unit could not be reached or did not answer in time. Blocks the calling thread;
// one connection per call.
bool MxLocalRequest(const std::string& line, std::string* reply, int timeoutMs);
