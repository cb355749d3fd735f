/*
 * Puts a root in front of absolute board paths and does two file chores within the process. The
 * root is read from MX_ROOT at the first use and then kept in one string guarded by g_rootLock;
 * RootLocked expects its caller to hold that lock.
 */
#include "mxboardroot.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex g_rootLock;
std::string* g_root = nullptr;

std::string& RootLocked()
{
    if (!g_root) {
        const char* env = std::getenv("MX_ROOT");
        // Trailing slashes go, so "/tmp/pc/" and "/dev/fb0" join with a single slash.
        g_root = new std::string(env ? env : "");
        while (g_root->size() > 1 && g_root->back() == '/') g_root->pop_back();
    }
    return *g_root;
}

} // namespace

const std::string& MxBoardRoot()
{
    std::lock_guard<std::mutex> lock(g_rootLock);
    return RootLocked();
}

void MxSetBoardRoot(const std::string& root)
{
    std::lock_guard<std::mutex> lock(g_rootLock);
    RootLocked() = root;
}

std::string MxBoardPath(const char* path)
{
    if (!path || path[0] != '/') return path ? std::string(path) : std::string();
    return MxBoardRoot() + path;
}

void MxRemoveSuffixed(const char* file)
{
    std::string full = MxBoardPath(file);
    size_t slash = full.rfind('/');
    std::string dir = slash == std::string::npos ? "." : full.substr(0, slash == 0 ? 1 : slash);
    // The closing dot spares the file itself: "setup.ini" matches "setup.ini.1" but not
    // "setup.ini".
    std::string prefix = (slash == std::string::npos ? full : full.substr(slash + 1)) + ".";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        size_t n = std::strlen(e->d_name);
        if (n > prefix.size() && std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

void MxSync()
{
    sync();
}
