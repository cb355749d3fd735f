/*
 * Puts one layer between the program and the system calls. Most wrappers ask MxFaultTake first,
 * then call through g_table, and repeat on EINTR; the waiting calls turn EINTR into an ordinary
 * empty result instead. A reserve of spare descriptors lets MxOsOpen succeed when the process or
 * system has run out, and MxOsClose tops it up again. The epoll set-up, dup3, futex and eventfd
 * helpers go straight to the kernel, past both faults and table.
 */
#include "mxos.h"
#include "mxfault.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// O_CLOEXEC on each open keeps descriptors from leaking into programs started with exec.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int RealIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

// Filled by position, so the order must follow the fields of MxOsTable. The variadic open and
// ioctl need the wrappers above to get a fixed signature.
const MxOsTable kReal = {
    RealOpen,   ::close,     ::read,      ::write,      ::fsync, ::rename, ::mkdir, ::stat,
    ::fstat,    ::unlink,    ::tcgetattr, ::tcsetattr,  RealIoctl, ::poll, ::epoll_wait,
};

MxOsTable g_table = kReal;

// The fault, if one is armed for this call; false (and errno untouched) otherwise.
inline bool Failed(MxCall call, int fd, const char* path)
{
    int err = 0;
    if (!MxFaultTake(call, fd, path, &err, nullptr)) return false;
    errno = err;
    return true;
}

// Runs op until it does not fail with EINTR (an injected EINTR included).
template <class Op>
auto Retrying(MxCall call, int fd, const char* path, Op op) -> decltype(op())
{
    for (;;) {
        // Asked again on each round, so an EINTR fault with times 3 is used up by three rounds
        // before op runs.
        if (Failed(call, fd, path)) {
            if (errno == EINTR) continue;
            return -1;
        }
        auto r = op();
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// The descriptor reserve.
std::mutex g_reserveLock;
std::vector<int> g_reserve;  // under g_reserveLock
std::atomic<int> g_reserveWanted{0};
std::atomic<int> g_reserveHeld{0};
std::atomic<bool> g_reserveSaid{false};  // the shortage was said; again after a refill

void RefillReserve()
{
    // This runs after every close, so the usual case of a full reserve is settled without the
    // lock.
    if (g_reserveHeld.load(std::memory_order_relaxed) >= g_reserveWanted.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_reserveLock);
    while (int(g_reserve.size()) < g_reserveWanted.load()) {
        // Opened directly, so that armed faults and a changed table do not touch the reserve. If
        // it fails, the next close tries again.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        g_reserve.push_back(fd);
    }
    g_reserveHeld.store(int(g_reserve.size()));
    if (int(g_reserve.size()) >= g_reserveWanted.load()) g_reserveSaid.store(false);
}

bool UseReserve()
{
    std::lock_guard<std::mutex> lock(g_reserveLock);
    if (g_reserve.empty()) return false;
    ::close(g_reserve.back());
    g_reserve.pop_back();
    g_reserveHeld.store(int(g_reserve.size()));
    return true;
}

} // namespace

void MxOsKeepReserve(int count)
{
    g_reserveWanted.store(count);
    RefillReserve();
}

int MxOsReserveLeft()
{
    return g_reserveHeld.load();
}

MxOsTable& MxOs() { return g_table; }
const MxOsTable& MxOsReal() { return kReal; }

int MxOsOpen(const char* path, int flags, mode_t mode)
{
    int fd = Retrying(MxCall::Open, -1, path, [&] { return g_table.open(path, flags, mode); });
    // Another thread may grab the slot that was just freed, so each failed attempt gives up one
    // more spare until the open succeeds or the reserve is empty.
    while (fd < 0 && (errno == EMFILE || errno == ENFILE) && UseReserve()) {
        if (!g_reserveSaid.exchange(true)) {
            std::printf("out of descriptors: %s opened from the reserve\n", path);
            std::fflush(stdout);
        }
        fd = Retrying(MxCall::Open, -1, path, [&] { return g_table.open(path, flags, mode); });
    }
    if (fd >= 0) MxFaultNoteOpen(fd, path);
    return fd;
}

int MxOsClose(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // Forgotten before the close, because afterwards another thread may be given the same number
    // and note its own path.
    MxFaultNoteClose(fd);
    int r;
    if (Failed(MxCall::Close, fd, nullptr)) {
        g_table.close(fd);  // the descriptor is gone whatever close says
        r = -1;
    } else {
        // Not repeated on EINTR: Linux has released the descriptor by then, and a second close
        // could hit one just opened by another thread.
        r = g_table.close(fd);
    }
    const int err = errno;
    RefillReserve();
    errno = err;
    return r;
}

ssize_t MxOsRead(int fd, void* buf, size_t len)
{
    return Retrying(MxCall::Read, fd, nullptr, [&] { return g_table.read(fd, buf, len); });
}

ssize_t MxOsWrite(int fd, const void* buf, size_t len)
{
    for (;;) {
        int err = 0;
        int shortBytes = -1;
        if (MxFaultTake(MxCall::Write, fd, nullptr, &err, &shortBytes)) {
            if (shortBytes >= 0) {
                // With shortBytes 4 and times 1, a 10-byte MxOsWriteAll writes 4 bytes here and
                // the other 6 on its next call.
                if (size_t(shortBytes) < len) len = size_t(shortBytes);
            } else if (err == EINTR) {
                continue;
            } else {
                errno = err;
                return -1;
            }
        }
        const ssize_t r = g_table.write(fd, buf, len);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

int MxOsWriteAll(int fd, const void* buf, size_t len)
{
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        const ssize_t r = MxOsWrite(fd, p, len);
        if (r < 0) return -1;
        // A write that takes nothing would loop forever, so it is reported as a full device.
        if (r == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += r;
        len -= size_t(r);
    }
    return 0;
}

int MxOsFsync(int fd)
{
    return Retrying(MxCall::Fsync, fd, nullptr, [&] { return g_table.fsync(fd); });
}

int MxOsRename(const char* from, const char* to)
{
    // A fault limited to a path is matched against the new name, not the old one.
    return Retrying(MxCall::Rename, -1, to, [&] { return g_table.rename(from, to); });
}

int MxOsMkdir(const char* path, mode_t mode)
{
    return Retrying(MxCall::Mkdir, -1, path, [&] { return g_table.mkdir(path, mode); });
}

int MxOsStat(const char* path, struct stat* st)
{
    return Retrying(MxCall::Stat, -1, path, [&] { return g_table.stat(path, st); });
}

int MxOsFstat(int fd, struct stat* st)
{
    return Retrying(MxCall::Stat, fd, nullptr, [&] { return g_table.fstat(fd, st); });
}

int MxOsUnlink(const char* path)
{
    return Retrying(MxCall::Unlink, -1, path, [&] { return g_table.unlink(path); });
}

int MxOsReplace(int fd, int with)
{
    int r;
    // dup3 swaps the file behind fd in one step, so the number is never free for another thread to
    // take. The descriptor with stays open and remains the caller's to close.
    do r = ::dup3(with, fd, O_CLOEXEC);
    while (r < 0 && errno == EINTR);
    return r;
}

int MxOsTcgetattr(int fd, struct termios* t)
{
    return Retrying(MxCall::Tcgetattr, fd, nullptr, [&] { return g_table.tcgetattr(fd, t); });
}

int MxOsTcsetattr(int fd, int when, const struct termios* t)
{
    return Retrying(MxCall::Tcsetattr, fd, nullptr, [&] { return g_table.tcsetattr(fd, when, t); });
}

int MxOsIoctl(int fd, unsigned long request, void* arg)
{
    return Retrying(MxCall::Ioctl, fd, nullptr, [&] { return g_table.ioctl(fd, request, arg); });
}

int MxOsPoll(struct pollfd* fds, nfds_t n, int timeoutMs)
{
    // An interrupted wait is reported as 0, like a timeout. Repeating it here would start the full
    // timeout again, so the caller gets to work out what is left.
    if (Failed(MxCall::Poll, -1, nullptr)) return errno == EINTR ? 0 : -1;
    const int r = g_table.poll(fds, n, timeoutMs);
    return r < 0 && errno == EINTR ? 0 : r;
}

int MxOsEpollCreate()
{
    return ::epoll_create1(EPOLL_CLOEXEC);
}

int MxOsEpollCtl(int epfd, int op, int fd, struct epoll_event* ev)
{
    return ::epoll_ctl(epfd, op, fd, ev);
}

int MxOsEpollWait(int epfd, struct epoll_event* events, int max, int timeoutMs)
{
    // Shares MxCall::Poll with MxOsPoll, so one armed fault counts calls of both.
    if (Failed(MxCall::Poll, -1, nullptr)) return errno == EINTR ? 0 : -1;
    const int r = g_table.epoll_wait(epfd, events, max, timeoutMs);
    return r < 0 && errno == EINTR ? 0 : r;
}

void MxOsWaitWord(int* word, int expected, unsigned timeoutMs)
{
    // 1500 ms becomes 1 s and 500000000 ns, relative to now. The kernel sleeps only while *word
    // still equals expected, so a change made just before is not missed. Wake-up, timeout and
    // signal look alike here, so the caller must check the word again.
    struct timespec ts = {time_t(timeoutMs / 1000), long(timeoutMs % 1000) * 1000000L};
    ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void MxOsWakeWord(int* word)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

int MxOsWakeCreate()
{
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void MxOsWakeSignal(int fd)
{
    if (fd < 0) return;
    const uint64_t one = 1;
    // On a full counter the write fails, but the descriptor is readable then anyway, so no wake-up
    // is lost.
    if (::write(fd, &one, sizeof one) < 0) {}
}

void MxOsWakeDrain(int fd)
{
    uint64_t v;
    // One read takes the whole count, so any number of signals is drained at once; with none
    // pending it returns without blocking.
    if (fd >= 0 && ::read(fd, &v, sizeof v) < 0) {}
}
