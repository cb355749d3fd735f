#include "mxwebblock.h"

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

int Bounded(int32_t n, int max)
{
    if (n < 0) return 0;
    return n > max ? max : int(n);
}

std::string Field(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size - 1));
}

} // namespace

bool MxWebRaw::operator==(const MxWebRaw& o) const
{
    return running == o.running && ports == o.ports && scenes == o.scenes && beep == o.beep &&
           backlight == o.backlight && sleep == o.sleep && baudrate == o.baudrate && uptime == o.uptime &&
           std::memcmp(network, o.network, sizeof network) == 0 && routes == o.routes && inputs == o.inputs &&
           outputs == o.outputs && sceneNames == o.sceneNames && splice == o.splice;
}

int MxWebPorts(const MxConfig* c)
{
    return Bounded(MxShared(c->nPort), MX_PORT_MAX);
}

int MxWebScenes(const MxConfig* c)
{
    return Bounded(MxShared(c->nScene), MX_SCENE_MAX);
}

int MxWebInputOf(uint16_t entry, int ports)
{
    return entry < ports ? entry + 1 : 0;
}

MxWebBlock::~MxWebBlock()
{
    std::lock_guard<std::mutex> lock(m_lock);
    DetachLocked();
}

void MxWebBlock::DetachLocked()
{
    if (m_block) shmdt(m_block);
    m_block = nullptr;
    m_id = -1;
    m_running = false;
}

void MxWebBlock::RefreshLocked()
{
    // Size 0, no flags: an absent block is an error here, never a new segment.
    const int id = shmget(MX_SHM_KEY, 0, 0);
    if (id != m_id) {
        // Gone (the unit removed it when it stopped) or a new one: let go of ours,
        // so that a removed segment is freed.
        DetachLocked();
        if (id < 0) return;
        void* p = shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1)) return;
        m_block = static_cast<MxConfig*>(p);
        m_id = id;
        m_uptime = MxShared(m_block->nUptime);
        m_uptimeSeen = std::chrono::steady_clock::now();
    }
    // The unit runs while it is attached besides us (a crashed unit leaves the
    // segment behind with nobody else on it), once its pass loop has started, which
    // it does after it filled the block (the uptime is first written then), and
    // while that loop keeps the uptime going.
    if (!m_block) {
        m_running = false;
        return;
    }
    struct shmid_ds ds = {};
    const bool attached = shmctl(m_id, IPC_STAT, &ds) == 0 && ds.shm_nattch >= 2;
    const uint32_t uptime = MxShared(m_block->nUptime);
    const auto now = std::chrono::steady_clock::now();
    if (uptime != m_uptime) {
        m_uptime = uptime;
        m_uptimeSeen = now;
    }
    const bool ticking = now - m_uptimeSeen < std::chrono::milliseconds(kStalledMs);
    m_running = attached && uptime > 0 && ticking;
}

bool MxWebBlock::Running()
{
    std::lock_guard<std::mutex> lock(m_lock);
    RefreshLocked();
    return m_running;
}

MxWebRaw MxWebBlock::Read()
{
    std::lock_guard<std::mutex> lock(m_lock);
    RefreshLocked();
    MxWebRaw r;
    r.running = m_running;
    if (!m_running) return r;
    MxConfig* c = m_block;
    r.ports = MxWebPorts(c);
    r.scenes = MxWebScenes(c);
    r.beep = MxShared(c->nBeep);
    r.backlight = MxShared(c->nBacklight);
    r.sleep = MxShared(c->nSleep);
    r.baudrate = MxShared(c->nBaudrate);
    r.uptime = MxShared(c->nUptime);
    char* const net[6] = {c->acEth0Address, c->acEth0Netmask, c->acEth0Gateway,
                          c->acEth1Address, c->acEth1Netmask, c->acEth1Gateway};
    for (int i = 0; i < 6; ++i) {
        MxSharedRead(r.network[i], net[i], 31);
        r.network[i][31] = '\0';
    }
    r.routes.resize(size_t(r.ports) * 2);
    MxSharedRead(r.routes.data(), c->anRouteMap, r.routes.size());
    r.splice.resize(size_t(r.ports) * 4);
    MxSharedRead(r.splice.data(), c->anSpliceList, r.splice.size());
    char text[32];
    for (int j = 0; j < r.ports; ++j) {
        MxFieldCopy(text, c->acCaptionInput[j]);
        r.inputs.push_back(Field(text, sizeof text));
        MxFieldCopy(text, c->acCaptionOutput[j]);
        r.outputs.push_back(Field(text, sizeof text));
    }
    for (int k = 0; k < r.scenes; ++k) {
        MxFieldCopy(text, c->acCaptionScene[k]);
        r.sceneNames.push_back(Field(text, sizeof text));
    }
    return r;
}

bool MxWebBlock::Map(int k, std::vector<int>* inputs)
{
    return With([&](MxConfig* c) {
        const int n = MxWebPorts(c);
        inputs->clear();
        for (int j = 0; j < n; ++j) inputs->push_back(MxWebInputOf(MxMapGet(MxMapBytes(c, k), j), n));
    });
}
