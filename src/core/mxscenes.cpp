// Scene store: scene 0 is the live map as of the last commit, scenes 1..S are
// stored routings. One file per scene holding N little-endian route entries, written
// in place (a longer old file keeps its tail, which readers ignore).
#include "qmxcomm.h"
#include "mxroutemap.h"
#include "mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxclock.h"

#include <cstring>

namespace {

std::string ScenePath(int n)
{
    return MxStorePath(MX_PATH_SCENE, n);
}

} // namespace

int QMxComm::SaveScene(int n, const MxSource& src)
{
    if (!g_mxConfig || n < 0 || n > MxSceneCount()) return -1;
    const int bytes = 2 * MxPortCount();
    const std::string path = ScenePath(n);
    // Take the map once, never halfway through a change: the file, the block copy
    // and the list all describe it.
    uint8_t map[MX_MAP_ENTRIES * 2];
    MxRouteSnapshotBytes(map, bytes / 2);
    const std::string data(reinterpret_cast<const char*>(map), size_t(bytes));
    const std::string key = MxBoardPath(path.c_str());
    if (!m_stores.Put(key, [path, data](bool) { return MxStoreWriteFile(path, data); })) {
        // Scene 0 is the live routing: it stays due until it lands. A stored scene
        // that could not be written stays what it was, in the block and in its
        // splice files, so the disk and the running unit agree.
        if (n != 0) m_stores.Drop(key);
        return -1;
    }
    if (n == 0) return bytes;
    MxSharedWrite(MxMapBytes(g_mxConfig, n), map, size_t(bytes));
    SaveSplice(n);
    if (MxEventListener* l = Events()) {
        l->SceneSaved(src, n);
        l->SpliceStored(src, n);
    }
    return bytes;
}

void QMxComm::LoadScene()
{
    if (!g_mxConfig) return;
    const int bytes = 2 * MxPortCount();
    const int scenes = MxSceneCount();
    for (int k = 0; k <= scenes; ++k)
        MxRead(ScenePath(k).c_str(), MxMapBytes(g_mxConfig, k), bytes);
}

void QMxComm::LoadScene(int n, const MxSource& src)
{
    if (!MxRecallRoutes(n, src)) return;
    MxSleepMs(1000);
    LoadSplice(n);
}
