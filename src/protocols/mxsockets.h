#pragma once
// The sockets of the network endpoints, non-blocking, on all IPv4 addresses.
#include <cstdint>
#include <netinet/in.h>

// A listening TCP socket, or -1 (errno set) when the port cannot be had.
int MxListenTcp(uint16_t port);
// A bound UDP socket, or -1 (errno set).
int MxBindUdp(uint16_t port);
// The next connection of a listening socket with low delay set, or -1 (errno set:
// EAGAIN when none waits, EMFILE/ENFILE at the descriptor limit).
int MxAcceptTcp(int listener);
