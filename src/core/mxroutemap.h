#pragma once
// The live route map as this process hands it to the switch commit. A change of
// several entries (a salvo) must reach the matrix board in one route frame, so the
// writers of this process hold an MxRouteChange while they write, and the commit
// takes its copy with MxRouteSnapshot: it sees a change whole or not at all.
// Programs outside the process write the block without this; docs/shared-block.md
// asks them to write a change in one go.
#include <cstdint>
#include <mutex>

class MxRouteChange {
public:
    MxRouteChange();
    ~MxRouteChange();
    MxRouteChange(const MxRouteChange&) = delete;
    MxRouteChange& operator=(const MxRouteChange&) = delete;

private:
    std::lock_guard<std::mutex> m_hold;
};

// Entries 0..n-1 of the live map, never taken in the middle of a change.
void MxRouteSnapshot(uint16_t* out, int n);
// The same as the map's bytes (two per entry, little-endian, as the block holds them).
void MxRouteSnapshotBytes(uint8_t* out, int n);
