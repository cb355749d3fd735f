/*
 * Copies the unit's shared MxConfig block into private memory for the web side. The reading
 * methods take m_lock and let RefreshLocked decide whether there is a block to read; without one
 * they report a unit that is not running. Read gives decoded values, Stamp the same areas as plain
 * bytes, and Map one route map as input numbers. Counts from the block are clamped before they
 * size a copy or a loop.
 */
#include "mxwebblock.h"

#include "mxwebunit.h"
#include "platform/mxclock.h"

#include <cstring>

namespace {

// The counts come from memory another process writes, so they are held to 0..max before they index
// the fixed arrays: -1 gives 0.
int Bounded(int32_t n, int max)
{
    if (n < 0) return 0;
    return n > max ? max : int(n);
}

// Looks at size - 1 bytes at most, so a 32-byte field without a terminator still ends after 31
// characters.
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

// Map entries are 0-based, and a value that is no input means off: with 8 ports 7 gives 8, while 8
// or 0xFFFF gives 0.
int MxWebInputOf(uint16_t entry, int ports)
{
    return entry < ports ? entry + 1 : 0;
}

// Call with m_lock held. A running block is returned at once. One that is only starting counts
// after the unit has answered a request, and that answer is kept until the block runs or goes
// away.
MxConfig* MxWebBlock::RefreshLocked()
{
    if (void* running = m_attach.Refresh()) {
        m_answered = m_asked = false;
        return static_cast<MxConfig*>(running);
    }
    void* starting = m_attach.Starting();
    if (!starting) {
        m_answered = m_asked = false;
        return nullptr;
    }
    const uint64_t now = MxClockMs();
    // The first question goes out at once; after a failed one, kAskMs must pass before the next,
    // so frequent reads don't flood the unit. Until it answers, the result is null.
    if (!m_answered && (!m_asked || now - m_askedMs >= kAskMs)) {
        m_asked = true;
        m_askedMs = now;
        m_answered = MxUnitAnswers();
    }
    return m_answered ? static_cast<MxConfig*>(starting) : nullptr;
}

bool MxWebBlock::Running()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return RefreshLocked() != nullptr;
}

bool MxWebBlock::Uptime(uint32_t* uptime)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const MxConfig* c = RefreshLocked();
    if (!c) return false;
    *uptime = MxShared(c->nUptime);
    return true;
}

MxWebRaw MxWebBlock::Read()
{
    std::lock_guard<std::mutex> lock(m_lock);
    MxConfig* c = RefreshLocked();
    MxWebRaw r;
    r.running = c != nullptr;
    if (!c) return r;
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
    // A route entry takes two bytes and a splice entry four, so 16 ports give 32 and 64 bytes.
    // Only the ports in use are copied.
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

void MxWebBlock::Stamp(std::vector<uint8_t>* out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    MxConfig* c = RefreshLocked();
    out->clear();
    // The first byte tells running from stopped, so the stamp of a stopped unit is a single 0.
    out->push_back(c != nullptr);
    if (!c) return;
    const int ports = MxWebPorts(c), scenes = MxWebScenes(c);
    auto put = [out](const void* field, size_t n) {
        const size_t at = out->size();
        // The offset is taken before the resize and data() after it, because growing may move the
        // buffer.
        out->resize(at + n);
        MxSharedRead(out->data() + at, field, n);
    };
    // The counts and settings stand together from nPort to nBaudrate.
    put(&c->nPort, offsetof(MxConfig, nBaudrate) + sizeof c->nBaudrate - offsetof(MxConfig, nPort));
    // One copy spans all six address fields, so it relies on acEth0Address being the first and
    // acEth1Gateway the last of them in MxConfig.
    put(c->acEth0Address, offsetof(MxConfig, acEth1Gateway) + sizeof c->acEth1Gateway - offsetof(MxConfig, acEth0Address));
    put(c->anRouteMap, size_t(ports) * 2);
    put(c->anSpliceList, size_t(ports) * 4);
    put(c->acCaptionInput, size_t(ports) * sizeof c->acCaptionInput[0]);
    put(c->acCaptionOutput, size_t(ports) * sizeof c->acCaptionOutput[0]);
    put(c->acCaptionScene, size_t(scenes) * sizeof c->acCaptionScene[0]);
}

// Fills inputs with one 1-based input per output of map k, 0 for off. The port count is read
// inside the callback, from the same block as the map.
bool MxWebBlock::Map(int k, std::vector<int>* inputs)
{
    return With([&](MxConfig* c) {
        const int n = MxWebPorts(c);
        inputs->clear();
        for (int j = 0; j < n; ++j) inputs->push_back(MxWebInputOf(MxMapGet(MxMapBytes(c, k), j), n));
    });
}
