/*
 * Reads, overwrites and replaces whole files through the MxOs calls. Plain reads and in-place
 * writes go through OpenRegular, while replacements and copies go through MxFileWriter, whose
 * calls run Begin, Write, Commit. The writer fills a temporary file in the target's directory, so
 * that the final rename stays within one file system. Its first failed write is remembered in m_ok
 * and makes Commit fail, and errno is carried past the clean-up for the caller.
 */
#include "mxfile.h"
#include "mxos.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens path without blocking and checks it is a regular file. Returns the
// descriptor, -1 (errno) or MX_FILE_NOT_REGULAR (closed; said when say is true).
int OpenRegular(const char* path, int flags, mode_t mode, struct stat* st, bool say = true)
{
    // Without O_NONBLOCK, opening a FIFO could wait for its other end. The type is checked on the
    // open descriptor, so the answer holds for the file used even if the path changes meanwhile.
    const int fd = MxOsOpen(path, flags | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    if (MxOsFstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        MxOsClose(fd);
        if (say) MxFileSayNotRegular(path);
        errno = EINVAL;
        return MX_FILE_NOT_REGULAR;
    }
    return fd;
}

// fsync that counts the "not supported here" answers of special file systems as done.
bool Flushed(int fd)
{
    return MxOsFsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

int Fail(int fd, const std::string& temp)
{
    // The close and unlink may overwrite errno, so the cause of the failure is saved across them.
    const int err = errno;
    if (fd >= 0) MxOsClose(fd);
    if (!temp.empty()) MxOsUnlink(temp.c_str());
    errno = err;
    return -1;
}

} // namespace

void MxFileSayNotRegular(const char* path)
{
    std::printf("can't use %s: not a regular file\n", path);
    std::fflush(stdout);
}

int MxFileRead(const char* path, void* data, size_t len)
{
    struct stat st;
    const int fd = OpenRegular(path, O_RDONLY, 0, &st);
    if (fd < 0) return fd;
    const ssize_t n = len > 0 ? MxOsRead(fd, data, len) : 0;
    MxOsClose(fd);
    return n < 0 ? MX_FILE_READ_FAILED : int(n);
}

bool MxFileReadAll(const char* path, std::string* out, size_t maxBytes)
{
    struct stat st;
    const int fd = OpenRegular(path, O_RDONLY, 0, &st);
    if (fd < 0) return false;
    out->clear();
    char block[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = MxOsRead(fd, block, sizeof block);
        if (n == 0) break;
        // Checked before appending, so out never exceeds maxBytes. With a limit of 10000 and a
        // 12000-byte file read in full blocks, the second read fails and out keeps the first 8192
        // bytes.
        if (n < 0 || out->size() + size_t(n) > maxBytes) {
            ok = false;
            break;
        }
        out->append(block, size_t(n));
    }
    MxOsClose(fd);
    return ok;
}

int MxFileWriteInPlace(const char* path, const void* data, size_t len)
{
    struct stat st;
    // Said also when the open would fail (a FIFO nobody reads refuses the open).
    if (MxOsStat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        MxFileSayNotRegular(path);
        errno = EINVAL;
        return MX_FILE_NOT_REGULAR;
    }
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT, 0666, &st);
    if (fd < 0) return fd;
    // The empty name tells Fail to remove nothing: the file stays, perhaps partly overwritten.
    if (MxOsWriteAll(fd, data, len) != 0 || !Flushed(fd)) return Fail(fd, std::string());
    if (MxOsClose(fd) != 0) return -1;
    return int(len);
}

std::string MxFileTempName(const std::string& path)
{
    static std::atomic<unsigned> s_serial{0};
    // The pid separates processes and the atomic serial separates threads and repeated writes
    // within one.
    return path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++s_serial);
}

std::string MxFileDir(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/etc/a" gives "/etc", and "/a" gives "/" rather than an empty string.
    return path.substr(0, slash == 0 ? 1 : slash);
}

void MxFileSyncDir(const std::string& dir)
{
    const int fd = MxOsOpen(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    MxOsFsync(fd);
    MxOsClose(fd);
}

bool MxFileWriter::Begin(const char* path, unsigned newMode)
{
    // A writer used again drops its unfinished temporary file first.
    Abort();
    // A link is kept: the file it names is replaced (a dangling or looping link
    // is not written through).
    struct stat link;
    std::string target = path;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        char* real = realpath(path, nullptr);
        if (!real) return false;
        target = real;
        free(real);
    }
    struct stat old;
    const bool existed = MxOsStat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        errno = EINVAL;
        return false;
    }
    m_path = target;
    m_temp = MxFileTempName(m_path);
    m_fd = MxOsOpen(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK, mode_t(newMode));
    if (m_fd < 0) {
        m_temp.clear();
        return false;
    }
    // A file that was there keeps its owner and mode, so that whoever else writes
    // it (the web interface) still can.
    if (existed) {
        // Owner before mode, because changing the owner can clear the set-id bits. A refused
        // change of owner is tolerated, and fchmod sets the mode regardless of the umask.
        if (fchown(m_fd, old.st_uid, old.st_gid) != 0) {}
        fchmod(m_fd, old.st_mode & 07777);
    }
    m_ok = true;
    return true;
}

bool MxFileWriter::Write(const void* data, size_t len)
{
    if (m_ok && MxOsWriteAll(m_fd, data, len) != 0) m_ok = false;
    return m_ok;
}

bool MxFileWriter::Commit()
{
    if (m_fd < 0) return false;
    // The data is flushed before the rename, so that a power cut cannot leave the new name on
    // content that never reached the device. A failed close also counts, since it may report a
    // late write error.
    bool ok = m_ok && Flushed(m_fd);
    int err = errno;
    if (MxOsClose(m_fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    m_fd = -1;
    if (ok && MxOsRename(m_temp.c_str(), m_path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (ok) {
        // The temporary name no longer exists; clearing it keeps Abort, which the destructor
        // calls, from unlinking it.
        m_temp.clear();
        MxFileSyncDir(MxFileDir(m_path));
        return true;
    }
    Abort();
    errno = err;
    return false;
}

void MxFileWriter::Abort()
{
    const int err = errno;
    if (m_fd >= 0) MxOsClose(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) MxOsUnlink(m_temp.c_str());
    m_temp.clear();
    m_ok = false;
    errno = err;
}

int MxFileReplace(const char* path, const void* data, size_t len, bool keepTail, unsigned newMode)
{
    std::string tail;
    struct stat old;
    if (keepTail && MxOsStat(path, &old) == 0 && S_ISREG(old.st_mode) && size_t(old.st_size) > len) {
        std::string whole;
        // With 10 old bytes and len 4, the tail is bytes 4 to 9 and the new file has 10 bytes
        // again, though 4 is returned. The extra 4096 leaves room for a file that grows after the
        // stat.
        if (!MxFileReadAll(path, &whole, size_t(old.st_size) + 4096)) return -1;
        if (whole.size() > len) tail = whole.substr(len);
    }
    MxFileWriter w;
    if (!w.Begin(path, newMode)) return errno == EINVAL ? MX_FILE_NOT_REGULAR : -1;
    if (!w.Write(data, len) || !w.Write(tail.data(), tail.size()) || !w.Commit()) return -1;
    return int(len);
}

int MxFileWriteNew(const char* path, const void* data, size_t len)
{
    const int fd = MxOsOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    // Removing path is right here because O_EXCL proved that this call created it; when the open
    // fails, nothing is removed.
    if (MxOsWriteAll(fd, data, len) != 0) return Fail(fd, path);
    if (MxOsClose(fd) != 0) return Fail(-1, path);
    return int(len);
}

void MxFileTakeModeAndOwner(const char* to, const char* from)
{
    struct stat st;
    if (MxOsStat(from, &st) != 0) return;
    if (chown(to, st.st_uid, st.st_gid) != 0) {}
    chmod(to, st.st_mode & 07777);
}

int MxFileCopy(const char* src, const char* dst, bool createSrc, unsigned newMode)
{
    MxFileWriter w;
    // dst is checked before src is opened, so a refused dst does not leave a newly created src
    // behind.
    if (!w.Begin(dst, newMode)) return errno == EINVAL ? MX_FILE_NOT_REGULAR : -1;
    struct stat st;
    const int in = OpenRegular(src, createSrc ? (O_RDONLY | O_CREAT) : O_RDONLY, mode_t(newMode), &st, false);
    if (in == MX_FILE_NOT_REGULAR) return MX_FILE_NOT_REGULAR;
    int total = 0;
    if (in >= 0) {
        char block[1024];
        for (;;) {
            const ssize_t n = MxOsRead(in, block, sizeof block);
            if (n <= 0) break;
            // The failure stays in the writer, so the Commit below returns false and dst is left
            // as it was.
            if (!w.Write(block, size_t(n))) break;
            total += int(n);
        }
        MxOsClose(in);
    }
    return w.Commit() ? total : -1;
}

int MxFileRemoveStaleTemps(const char* dir, const char* const* prefixes, int count)
{
    DIR* d = opendir(dir);
    if (!d) return 0;
    int removed = 0;
    while (dirent* e = readdir(d)) {
        const char* tmp = std::strstr(e->d_name, ".tmp-");
        if (!tmp) continue;
        // Only files of a process that is gone: another process on the board (the
        // web interface) may be writing its own copy right now.
        const long pid = std::strtol(tmp + 5, nullptr, 10);
        // For "net.tmp-812-3" the pid is 812. Zero and negative values are skipped because kill
        // takes them as process groups. Only ESRCH proves that the process is gone; EPERM means it
        // runs under another user.
        if (pid <= 0 || (kill(pid_t(pid), 0) == 0 || errno != ESRCH)) continue;
        for (int i = 0; i < count; ++i) {
            const size_t n = std::strlen(prefixes[i]);
            // The prefix must end at or before ".tmp-", so it cannot match inside the suffix.
            if (std::strncmp(e->d_name, prefixes[i], n) == 0 && tmp >= e->d_name + n) {
                if (unlinkat(dirfd(d), e->d_name, 0) == 0) ++removed;
                break;
            }
        }
    }
    closedir(d);
    return removed;
}
