// Splice layout store: per scene, the splice list (N*4 opaque bytes for the matrix
// board, "/home/app/data/splice%d.ini") and a byte copy of the web interface's
// splice text ("/home/www/splice/splice%d.txt").
#include "qmxcomm.h"
#include "mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxfile.h"
#include "platform/mxos.h"

#include <cstdio>

namespace {

const char* const kListPath = MX_PATH_SPLICE_LIST;
const char* const kWebDir = MX_PATH_WEB_SPLICE_DIR;
const char* const kWebText = MX_PATH_WEB_SPLICE;
const char* const kWebScene = MX_PATH_WEB_SPLICE_SCENE;
// Larger web texts are not copied (the copy is held in memory until written).
constexpr size_t kMaxWebText = 16u << 20;

void Say(const char* format, const char* text)
{
    std::printf(format, text);
    std::fflush(stdout);
}

// Copies the file src to dst byte for byte. The copy is built beside dst and
// renamed over it, so a reader of dst sees the old or the new text, never a part,
// and a failed copy leaves dst as it was. With createSrc an absent source is
// created empty first (the copy then empties dst). Returns the bytes copied or a
// negative value.
int CopyText(const std::string& src, const std::string& dst, bool createSrc)
{
    const int r = MxFileCopy(src.c_str(), dst.c_str(), createSrc, 0777);
    if (r < 0) MxStoreWriteFailed(dst);
    return r;
}

} // namespace

int QMxComm::SaveSplice(int n)
{
    if (!g_mxConfig) return -1;
    const int bytes = 4 * MxPortCount();
    const std::string list = MxStorePath(kListPath, n);
    std::string copy(size_t(bytes), '\0');
    MxSharedRead(&copy[0], g_mxConfig->anSpliceList, size_t(bytes));
    Say("SaveSplice %s\r\n", list.c_str());
    if (!m_stores.Put(MxBoardPath(list.c_str()), [list, copy](bool) { return MxStoreWriteFile(list, copy); }))
        return -1;

    const std::string dir = MxBoardPath(kWebDir);
    struct stat st;
    if (MxOsStat(dir.c_str(), &st) != 0) MxOsMkdir(dir.c_str(), 0775);
    const std::string text = MxBoardPath(kWebText);
    if (MxOsStat(text.c_str(), &st) != 0) return bytes;

    const std::string scene = MxStorePath(kWebScene, n);
    Say("webstr %s\r\n", scene.c_str());
    // The web text as it is now is the one stored with the scene, whenever the copy
    // is written.
    std::string now;
    if (!MxFileReadAll(text.c_str(), &now, kMaxWebText)) {
        MxStoreWriteFailed(MxBoardPath(scene.c_str()));
        return -1;
    }
    const std::string target = MxBoardPath(scene.c_str());
    const bool ok = m_stores.Put(target, [target, now](bool) {
        if (MxFileReplace(target.c_str(), now.data(), now.size(), false, 0777) == int(now.size())) return true;
        MxStoreWriteFailed(target);
        return false;
    });
    return ok ? int(now.size()) : -1;
}

int QMxComm::LoadSplice(int n)
{
    if (!g_mxConfig) return -1;
    const std::string list = MxStorePath(kListPath, n);
    std::printf("LoadSplice id:%d  %s\r\n", n, list.c_str());
    std::fflush(stdout);
    const int bytes = 4 * MxPortCount();
    uint8_t copy[sizeof g_mxConfig->anSpliceList];
    MxRead(list.c_str(), copy, bytes);
    MxSharedWrite(g_mxConfig->anSpliceList, copy, size_t(bytes));
    // The list first, then the flag (release: the commit pass that sees the flag
    // sees this list).
    __atomic_store_n(&g_mxConfig->nSplicePending, uint8_t(1), __ATOMIC_RELEASE);
    if (MxEventListener* l = Events()) {
        MxSource src = MxThreadSource();
        {
            std::lock_guard<std::mutex> hold(m_recallLock);
            if (m_recallScene == n) src = m_recallSource;
        }
        l->SpliceRecalled(src, n);
    }

    const std::string scene = MxStorePath(kWebScene, n);
    Say("webstr %s\r\n", scene.c_str());
    return CopyText(MxBoardPath(scene.c_str()), MxBoardPath(kWebText), true);
}
