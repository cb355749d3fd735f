#pragma once
// The shared state block: one System V segment (key 1, 2 MiB) read and written by
// this process and by other processes on the board (the web interface). Its layout
// is an inter-process format: every field stands at a fixed byte offset, packed,
// little-endian. Route entries sit at odd addresses; use the accessors below (or
// memcpy) rather than taking a uint16_t reference into the block.

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int MX_SHM_KEY = 1;
constexpr int MX_SHM_SIZE = 0x200000;
constexpr int MX_MSG_KEY_COMMAND = 1;  // other processes -> matrix port
constexpr int MX_MSG_KEY_REPLY = 2;    // matrix port -> other processes
constexpr int MX_MSG_DATA = 512;
constexpr int MX_MAP_ENTRIES = 1024;   // room per route map
constexpr int MX_SCENE_MAPS = 63;
constexpr uint16_t MX_ROUTE_NONE = 0xFFFF;

// Bounds that keep loops inside the block's arrays whatever another process wrote
// into the counts. Within 2..160 ports and 10..40 scenes they change nothing.
constexpr int MX_PORT_MIN = 2;
constexpr int MX_PORT_MAX = 160;
constexpr int MX_SCENE_MIN = 10;
constexpr int MX_SCENE_MAX = 40;

#pragma pack(push, 1)
struct MxConfig {
    int32_t nPort;
    int32_t nScene;
    int32_t nKeypad;
    int32_t nBeep;
    int32_t nBacklight;
    int32_t nSleep;
    int32_t nBaudrate;
    uint32_t nUptime;
    char acImages[512];
    char acLanguage[512];
    uint8_t reserved0[393];
    char acEth0Address[32];
    char acEth0Netmask[32];
    char acEth0Gateway[32];
    char acEth1Address[32];
    char acEth1Netmask[32];
    char acEth1Gateway[32];
    uint8_t reserved1[320];
    char acCaptionInput[1024][32];
    char acCaptionOutput[1024][32];
    char acCaptionScene[64][32];
    uint8_t anRouteMap[MX_MAP_ENTRIES * 2];                  // uint16 LE per output
    uint8_t anSceneMap[MX_SCENE_MAPS][MX_MAP_ENTRIES * 2];  // scene k at [k-1]
    uint8_t nSplicePending;
    uint8_t anSpliceList[1024][4];
};
#pragma pack(pop)

static_assert(offsetof(MxConfig, nPort) == 0, "nPort");
static_assert(offsetof(MxConfig, nScene) == 4, "nScene");
static_assert(offsetof(MxConfig, nKeypad) == 8, "nKeypad");
static_assert(offsetof(MxConfig, nBeep) == 12, "nBeep");
static_assert(offsetof(MxConfig, nBacklight) == 16, "nBacklight");
static_assert(offsetof(MxConfig, nSleep) == 20, "nSleep");
static_assert(offsetof(MxConfig, nBaudrate) == 24, "nBaudrate");
static_assert(offsetof(MxConfig, nUptime) == 28, "nUptime");
static_assert(offsetof(MxConfig, acImages) == 32, "acImages");
static_assert(offsetof(MxConfig, acLanguage) == 544, "acLanguage");
static_assert(offsetof(MxConfig, reserved0) == 1056, "reserved0");
static_assert(offsetof(MxConfig, acEth0Address) == 1449, "acEth0Address");
static_assert(offsetof(MxConfig, acEth0Netmask) == 1481, "acEth0Netmask");
static_assert(offsetof(MxConfig, acEth0Gateway) == 1513, "acEth0Gateway");
static_assert(offsetof(MxConfig, acEth1Address) == 1545, "acEth1Address");
static_assert(offsetof(MxConfig, acEth1Netmask) == 1577, "acEth1Netmask");
static_assert(offsetof(MxConfig, acEth1Gateway) == 1609, "acEth1Gateway");
static_assert(offsetof(MxConfig, reserved1) == 1641, "reserved1");
static_assert(offsetof(MxConfig, acCaptionInput) == 1961, "acCaptionInput");
static_assert(offsetof(MxConfig, acCaptionOutput) == 34729, "acCaptionOutput");
static_assert(offsetof(MxConfig, acCaptionScene) == 67497, "acCaptionScene");
static_assert(offsetof(MxConfig, anRouteMap) == 69545, "anRouteMap");
static_assert(offsetof(MxConfig, anSceneMap) == 71593, "anSceneMap");
static_assert(offsetof(MxConfig, nSplicePending) == 200617, "nSplicePending");
static_assert(offsetof(MxConfig, anSpliceList) == 200618, "anSpliceList");
static_assert(sizeof(MxConfig) == 204714, "end of the used part");
static_assert(sizeof(MxConfig) <= MX_SHM_SIZE, "fits the segment");

extern MxConfig* g_mxConfig;

// Route map k: 0 = live map, 1..63 = scene maps. Each map is 2048 bytes.
inline uint8_t* MxMapBytes(MxConfig* c, int k)
{
    return k == 0 ? c->anRouteMap : c->anSceneMap[k - 1];
}

// Every thread and every process on the board reads and writes the block without a
// lock, by design. Accesses to fields that change while the unit runs are single
// relaxed atomic loads and stores (ints stand at 4-byte offsets, the rest are
// bytes), so that the compiler neither splits nor repeats them and the race checker
// sees the sharing as intended; a torn route entry is compared again by the next
// commit pass.
template <class T>
inline T MxShared(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <class T>
inline void MxShare(T& field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// Byte-wise copies out of and into the block, each byte one relaxed access.
inline void MxSharedRead(void* dst, const void* blockSrc, size_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(blockSrc);
    for (size_t i = 0; i < n; ++i) d[i] = __atomic_load_n(&s[i], __ATOMIC_RELAXED);
}

inline void MxSharedWrite(void* blockDst, const void* src, size_t n)
{
    auto* d = static_cast<uint8_t*>(blockDst);
    auto* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; ++i) __atomic_store_n(&d[i], s[i], __ATOMIC_RELAXED);
}

inline uint16_t MxMapGet(const uint8_t* map, int entry)
{
    return uint16_t(MxShared(map[2 * entry]) | (MxShared(map[2 * entry + 1]) << 8));
}

inline void MxMapSet(uint8_t* map, int entry, uint16_t value)
{
    MxShare(map[2 * entry], uint8_t(value & 0xFF));
    MxShare(map[2 * entry + 1], uint8_t(value >> 8));
}

inline uint16_t MxRouteGet(int output) { return MxMapGet(g_mxConfig->anRouteMap, output); }
inline void MxRouteSet(int output, uint16_t input) { MxMapSet(g_mxConfig->anRouteMap, output, input); }

// nPort / nScene as loops may use them: the block is writable by any process, so a
// hostile count is bounded to the arrays it indexes. Values 2..160 / 10..40 pass.
inline int MxPortCount()
{
    const int32_t n = MxShared(g_mxConfig->nPort);
    if (n < 0) return 0;
    return n > MX_PORT_MAX ? MX_PORT_MAX : n;
}

inline int MxSceneCount()
{
    const int32_t n = MxShared(g_mxConfig->nScene);
    if (n < 0) return 0;
    return n > MX_SCENE_MAX ? MX_SCENE_MAX : n;
}

// The display level of a brightness setting: setting + 1, without wrapping at the
// largest value another process may have written (any level above 6 is full).
inline int MxBacklightLevel(int32_t setting)
{
    return setting == INT32_MAX ? setting : setting + 1;
}

// A text field copied out with a guaranteed terminator (another process may have
// filled it to the last byte).
template <size_t N>
inline void MxFieldCopy(char (&dst)[N], const char* field)
{
    MxSharedRead(dst, field, N - 1);
    dst[N - 1] = '\0';
}

// Writes text into a block field of size n, cut to n-1 bytes, NUL padded.
inline void MxFieldSet(char* field, size_t n, const char* text, size_t len)
{
    if (len > n - 1) len = n - 1;
    MxSharedWrite(field, text, len);
    for (size_t i = len; i < n; ++i) MxShare(field[i], '\0');
}
