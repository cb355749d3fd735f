/*
 * Puts bytes on disk in two ways that share one write loop: straight over an existing file, or
 * through a temporary file that takes the path's place only once it is complete.
 */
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

} // namespace

bool MxWebWriteInPlace(const std::string& path, const std::string& bytes)
{
    // Without O_TRUNC the old bytes past the new end stay: writing 10 bytes into a 16-byte file
    // keeps its last 6.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes);
    fsync(fd);
    ok = close(fd) == 0 && ok;
    return ok;
}

bool MxWebReplaceFile(const std::string& path, const std::string& bytes)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0775);
    // The temporary file lies in the target's folder because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    fchmod(fd, 0666);
    bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}
