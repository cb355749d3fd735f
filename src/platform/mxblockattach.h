#pragma once
// Another process's view of a System V segment that a running program keeps (the
// unit's shared block, docs/shared-block.md): attached, never created, cleared or
// removed; a new segment under the key is followed when the program starts again,
// and a removed one is let go of so that it is freed. Whether the program runs is
// judged from the segment alone: somebody besides us is attached (a crashed maker
// leaves it with nobody on it), and a counter it keeps going (an uptime at a given
// offset) is past zero and moved within the last few seconds of the unit's clock
// (mxclock.h, which a test may run). Not locked: a caller
// that shares it between threads holds its own lock around every call and every use
// of the mapping.

#include <cstddef>
#include <cstdint>

class MxBlockAttach {
public:
    // key: the segment's key; size: the bytes the caller reads (a smaller segment
    // under the key is not attached); tickOffset: where its 32-bit counter is, aligned.
    MxBlockAttach(int key, size_t size, size_t tickOffset) : m_key(key), m_size(size), m_tickOffset(tickOffset) {}
    ~MxBlockAttach();
    MxBlockAttach(const MxBlockAttach&) = delete;
    MxBlockAttach& operator=(const MxBlockAttach&) = delete;

    // Attaches, follows or lets go as the key says now; then the mapping while its
    // program runs, null otherwise. A few system calls: cheap enough every 20 ms.
    void* Refresh();
    // As the last Refresh found it.
    bool Running() const { return m_running; }
    // The mapping when the last Refresh found the maker attached with its counter
    // still at zero and not stalled (a program in its first second), else null. A
    // caller with its own sign of life from the program may take it as running.
    void* Starting() const { return m_starting ? m_map : nullptr; }
    void Detach();

    // A counter that stood still this long means nobody runs the segment (another
    // reader keeps a crashed maker's segment attached) or its program hangs.
    static constexpr int kStalledMs = 5000;

private:
    uint32_t Tick() const;

    const int m_key;
    const size_t m_size;
    const size_t m_tickOffset;
    void* m_map = nullptr;
    int m_id = -1;
    bool m_running = false;
    bool m_starting = false;
    uint32_t m_tick = 0;
    uint64_t m_tickSeenMs = 0;  // MxClockMs()
};
