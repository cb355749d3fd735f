#include "mxblockattach.h"
#include "mxclock.h"

#include <sys/ipc.h>
#include <sys/shm.h>

MxBlockAttach::~MxBlockAttach()
{
    Detach();
}

void MxBlockAttach::Detach()
{
    if (m_map) shmdt(m_map);
    m_map = nullptr;
    m_id = -1;
    m_running = false;
    m_starting = false;
}

uint32_t MxBlockAttach::Tick() const
{
    // The maker writes it with relaxed stores while we read.
    const auto* p = reinterpret_cast<const uint32_t*>(static_cast<const char*>(m_map) + m_tickOffset);
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

void* MxBlockAttach::Refresh()
{
    // Size 0, no flags: an absent segment is an error here, never a new one.
    const int id = shmget(m_key, 0, 0);
    if (id != m_id) {
        Detach();
        if (id < 0) return nullptr;
        struct shmid_ds ds = {};
        // Smaller than what the caller reads: not a block it may look at.
        if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < m_size || m_size < m_tickOffset + sizeof(uint32_t))
            return nullptr;
        void* p = shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1)) return nullptr;
        m_map = p;
        m_id = id;
        m_tick = Tick();
        m_tickSeenMs = MxClockMs();
    }
    if (!m_map) return nullptr;
    struct shmid_ds ds = {};
    const bool attached = shmctl(m_id, IPC_STAT, &ds) == 0 && ds.shm_nattch >= 2;
    const uint32_t tick = Tick();
    const uint64_t now = MxClockMs();
    if (tick != m_tick) {
        m_tick = tick;
        m_tickSeenMs = now;
    }
    const bool moving = now - m_tickSeenMs < uint64_t(kStalledMs);
    m_running = attached && tick > 0 && moving;
    m_starting = attached && tick == 0 && moving;
    return m_running ? m_map : nullptr;
}
