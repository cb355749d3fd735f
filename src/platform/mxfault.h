#pragma once
// Failures on demand: a test arms "fail the Nth call of this kind (or every call on
// this path) with this errno", and the MxOs* functions fail exactly so. Compiled
// into every build and inert until a test arms a fault: unarmed, each call costs one
// relaxed load. Faults are armed in-process only (MxTestComm tests, or a test that
// links the unit's libraries); the real binary offers no way to arm them.

#include "mxos.h"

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

// For mxos.cpp: whether this call fails (errno in *err, or a short write of
// *shortBytes), and the descriptor-to-path record the path matches use.
bool MxFaultTake(MxCall call, int fd, const char* path, int* err, int* shortBytes);
void MxFaultNoteOpen(int fd, const char* path);
void MxFaultNoteClose(int fd);
