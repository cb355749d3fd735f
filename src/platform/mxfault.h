#pragma once
// Failures on demand: a test arms "fail the Nth call of this kind (or every call on
// this path) with this errno", and the MxOs* functions fail exactly so. Compiled
// into every build and inert until a test arms a fault: unarmed, each call costs one
// relaxed load. Faults are armed in-process (MxTestComm tests, or a test that links
// the unit's libraries), or in the real binary from a file on a signal
// (mxfaultsignal.h), which only a unit under a board root listens for.

#include "mxos.h"

#include <atomic>
#include <cerrno>
#include <string>

struct MxFault {
    MxCall call = MxCall::Write;
    int err = EIO;          // errno of the failed call
    int nth = 1;            // the Nth matching call is the first to fail
    int times = 1;          // matching calls that fail from then on; -1: all of them
    // When not empty, only calls on a path holding this text match: for calls on a
    // descriptor, the path the descriptor was opened with through MxOsOpen.
    std::string path;
    // Write only: instead of failing, write at most this many bytes.
    int shortBytes = -1;
};

// Arms a fault; returns its id. Several faults may be armed at once; the first
// that matches a call decides it.
int MxFaultArm(const MxFault& fault);
// How many calls the fault has failed so far, and how many it matched (a fault
// armed with nth beyond reach only counts the calls).
int MxFaultHits(int id);
int MxFaultSeen(int id);
// Disarms every fault.
void MxFaultClear();

// Arms the faults of text, one a line: a kind (MxCallName) and any of nth=N,
// times=N (-1: all), err=NAME or number (EAGAIN, ENOMEM, ...), short=N, and last
// path=TEXT (the rest of the line); blank lines and lines from # on are skipped.
// Returns how many were armed, or -1 (and nothing armed) with the line that could
// not be read in *error.
int MxFaultArmText(const std::string& text, std::string* error);
// One line per armed fault: "fault <kind> nth=<N>: seen <S>, failed <H>".
std::string MxFaultReport();

// How many faults are armed; read inline by mxos.cpp, so that an unarmed call
// costs one load and no call.
extern std::atomic<int> g_mxFaultsArmed;
inline bool MxFaultAny()
{
    return g_mxFaultsArmed.load(std::memory_order_relaxed) != 0;
}

// For mxos.cpp: whether this call fails (errno in *err, or a short write of
// *shortBytes), and the descriptor-to-path record the path matches use.
bool MxFaultTake(MxCall call, int fd, const char* path, int* err, int* shortBytes);
void MxFaultNoteOpen(int fd, const char* path);
void MxFaultNoteClose(int fd);
// What a descriptor was recorded as ("" if nothing).
std::string MxFaultNoted(int fd);
