#pragma once
// Pacing for tests that must have the unit read one write before the next is sent
// (a TCP stream would otherwise join them): waits on the unit's receive queue
// instead of sleeping.

// True once the peer of the connected TCP socket fd has read everything sent to it
// (its end's receive queue in /proc/net/tcp is empty), false after timeoutMs.
bool MxPeerHasRead(int fd, int timeoutMs = 20000);
