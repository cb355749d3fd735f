#include "mxwebfiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool MxWebSyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

bool MxWebWriteInPlace(const std::string& path, const std::string& bytes)
{
    // Never blocks and never writes through a link or into a FIFO or device.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // A file just made is a new name in its folder.
    return ok && MxWebSyncFolder(FolderOf(path));
}

bool MxWebReplaceFile(const std::string& path, const std::string& bytes)
{
    const std::string folder = FolderOf(path);
    if (mkdir(folder.c_str(), 0775) != 0 && errno != EEXIST) return false;
    std::string temp = path + kMxWebTempMark + "XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0666) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    // The rename lasts only once the folder is on disk.
    return ok && MxWebSyncFolder(folder);
}

bool MxWebRemoveFile(const std::string& path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    return MxWebSyncFolder(FolderOf(path));
}
