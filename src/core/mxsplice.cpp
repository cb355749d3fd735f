// Splice layout store: per scene, the splice list (N*4 opaque bytes for the matrix
// board, "/home/app/data/splice%d.ini") and a byte copy of the web interface's
// splice text ("/home/www/splice/splice%d.txt").
#include "qmxcomm.h"
#include "mxstore.h"
#include "../platform/mxboardroot.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kListPath[] = "/home/app/data/splice%d.ini";
const char kWebDir[] = "/home/www/splice/";
const char kWebText[] = "/home/www/splice/splice.txt";
const char kWebScene[] = "/home/www/splice/splice%d.txt";

void Say(const char* format, const char* text)
{
    std::printf(format, text);
    std::fflush(stdout);
}

// Copies the file src to dst byte for byte in 1024-byte blocks. The copy is built
// beside dst and renamed over it, so a reader of dst sees the old or the new text,
// never a part, and a failed copy leaves dst as it was. With createSrc an absent
// source is created empty first (the copy then empties dst). Returns the bytes
// copied or a negative value.
int CopyText(const std::string& src, const std::string& dst, bool createSrc)
{
    static std::atomic<unsigned> s_serial{0};
    const std::string tmp = dst + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++s_serial);
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0777);
    if (out < 0) {
        MxStoreWriteFailed(dst);
        return out;
    }
    // A file that was there keeps its owner and mode, so that the web interface can
    // still write what it made.
    struct stat old;
    if (stat(dst.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (fchown(out, old.st_uid, old.st_gid) != 0) {}
        fchmod(out, old.st_mode & 07777);
    }
    int in = open(src.c_str(), createSrc ? (O_RDONLY | O_CREAT) : O_RDONLY, 0777);

    int total = 0;
    bool failed = false;
    if (in >= 0) {
        char block[1024];
        for (;;) {
            ssize_t n = read(in, block, sizeof block);
            if (n <= 0) break;
            if (write(out, block, size_t(n)) != n) {
                failed = true;
                break;
            }
            total += int(n);
        }
        close(in);
    }
    if (fsync(out) != 0 && errno != EINVAL) failed = true;
    if (close(out) != 0) failed = true;
    if (failed || rename(tmp.c_str(), dst.c_str()) != 0) {
        unlink(tmp.c_str());
        MxStoreWriteFailed(dst);
        return -1;
    }
    return total;
}

} // namespace

int QMxComm::SaveSplice(int n)
{
    if (!g_mxConfig) return -1;
    const int bytes = 4 * MxPortCount();
    const std::string list = MxStorePath(kListPath, n);
    uint8_t copy[sizeof g_mxConfig->anSpliceList];
    MxSharedRead(copy, g_mxConfig->anSpliceList, size_t(bytes));
    int r = MxWrite(list.c_str(), copy, bytes);
    Say("SaveSplice %s\r\n", list.c_str());
    if (r != bytes) {
        MxStoreWriteFailed(MxBoardPath(list.c_str()));
        return r < 0 ? r : -1;
    }

    const std::string dir = MxBoardPath(kWebDir);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) mkdir(dir.c_str(), 0775);
    const std::string text = MxBoardPath(kWebText);
    if (access(text.c_str(), F_OK) != 0) return r;

    const std::string scene = MxStorePath(kWebScene, n);
    Say("webstr %s\r\n", scene.c_str());
    return CopyText(text, MxBoardPath(scene.c_str()), false);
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

    const std::string scene = MxStorePath(kWebScene, n);
    Say("webstr %s\r\n", scene.c_str());
    return CopyText(MxBoardPath(scene.c_str()), MxBoardPath(kWebText), true);
}
