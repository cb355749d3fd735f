/*
 * Carries system calls through a swappable table of functions, so that a test can replace one or
 * have an armed fault stand in for it. Wrappers for the kinds in MxCall ask for a fault first,
 * then call the table, and many go round again on EINTR. Opening, binding, accepting and
 * connecting also note a name for the descriptor, by which later faults can be matched. Opens and
 * closes share a reserve of spare descriptors, guarded by a mutex. The futex, eventfd, dup3 and
 * epoll set-up calls go straight to the system.
 */
#include "mxos.h"
#include "mxfault.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// open and ioctl are variadic, so the table needs these fixed signatures. The open, socket and
// accept versions also add close-on-exec, which keeps the descriptors out of programs the process
// starts.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int RealIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int RealSocket(int domain, int type, int protocol) { return ::socket(domain, type | SOCK_CLOEXEC, protocol); }
int RealAccept(int fd, sockaddr* addr, socklen_t* len, int flags) { return ::accept4(fd, addr, len, flags | SOCK_CLOEXEC); }

// Filled by position: the order must be that of the members of MxOsTable.
const MxOsTable kReal = {
    RealOpen,   ::close,     ::read,      ::write,      ::fsync, ::rename, ::mkdir, ::stat,
    ::fstat,    ::unlink,    ::tcgetattr, ::tcsetattr,  RealIoctl, ::poll, ::epoll_wait,
    RealSocket, ::bind,      ::listen,    RealAccept,   ::connect, ::sendto, ::recvfrom, ::setsockopt, ::getsockopt,
    ::shmget,   ::shmat,     ::shmdt,     ::shmctl,     ::msgget, ::msgsnd, ::msgrcv,   ::msgctl,
};

// Indexed by MxCall, so a new kind needs its name at the same place in both lists; the assert
// below compares only the number. fstat goes under "stat" and epoll_wait under "poll".
const char* const kCallNames[] = {
    "open",   "close",  "read",   "write",   "fsync",      "rename", "mkdir", "stat",  "unlink",
    "tcgetattr", "tcsetattr", "ioctl", "poll", "socket", "bind",   "listen", "accept", "connect",
    "send",   "recv",   "setsockopt", "getsockopt", "shmget", "shmat", "shmdt",  "shmctl", "msgget", "msgsnd",
    "msgrcv", "msgctl",
};
static_assert(sizeof kCallNames / sizeof kCallNames[0] == size_t(MxCall::Count), "a name for every kind");

MxOsTable g_table = kReal;

// The fault, if one is armed for this call; false (and errno untouched) otherwise.
inline bool Failed(MxCall call, int fd, const char* path)
{
    int err = 0;
    if (!MxFaultAny() || !MxFaultTake(call, fd, path, &err, nullptr)) return false;
    errno = err;
    return true;
}

// Runs op until it does not fail with EINTR (an injected EINTR included).
template <class Op>
auto Retrying(MxCall call, int fd, const char* path, Op op) -> decltype(op())
{
    // An injected EINTR skips the real call and asks for a fault again, so several armed ones are
    // used up in a single call. The result is compared with 0, so op must return a signed number,
    // not a pointer.
    for (;;) {
        if (Failed(call, fd, path)) {
            if (errno == EINTR) continue;
            return -1;
        }
        auto r = op();
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// The port of an IPv4 or IPv6 address, 0 for anything else.
unsigned PortOf(const sockaddr* addr, socklen_t len)
{
    // The length is checked before the cast, so a short address gives 0 instead of a read past its
    // end.
    if (addr && addr->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    if (addr && addr->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
    return 0;
}

// What a bound socket is called: its port, or a Unix socket's file name.
std::string NameOf(const sockaddr* addr, socklen_t len)
{
    if (!addr || addr->sa_family != AF_UNIX || len <= socklen_t(sizeof(sa_family_t)))
        return std::to_string(PortOf(addr, len));
    const char* path = reinterpret_cast<const sockaddr_un*>(addr)->sun_path;
    // sun_path need not end in a zero, so the search stops at the array's size or the address
    // length less the family field, whichever is smaller.
    const std::string name(path, strnlen(path, std::min(sizeof(sockaddr_un::sun_path), len - sizeof(sa_family_t))));
    // "/tmp/mxswitch.sock" gives "mxswitch.sock". With no slash, npos + 1 wraps to 0 and the whole
    // name stays.
    return name.substr(name.rfind('/') + 1);
}

// The descriptor reserve.
std::mutex g_reserveLock;
std::vector<int> g_reserve;  // under g_reserveLock
std::atomic<int> g_reserveWanted{0};
std::atomic<int> g_reserveHeld{0};
std::atomic<bool> g_reserveSaid{false};  // the shortage was said; again after a refill

void RefillReserve()
{
    // Closes come through here, so the usual case of a full reserve is settled without the lock.
    if (g_reserveHeld.load(std::memory_order_relaxed) >= g_reserveWanted.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_reserveLock);
    while (int(g_reserve.size()) < g_reserveWanted.load()) {
        // Calls the system directly: MxOsOpen could turn to UseReserve on a shortage and wait for
        // the lock this thread already holds.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A partly filled reserve is kept; a later close tries again.
        if (fd < 0) break;
        g_reserve.push_back(fd);
    }
    g_reserveHeld.store(int(g_reserve.size()));
    if (int(g_reserve.size()) >= g_reserveWanted.load()) g_reserveSaid.store(false);
}

// Gives up one spare so that the next open finds a free descriptor. False, with errno untouched,
// when none is left.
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
    // Lowering the count closes nothing: spares already held stay until an open needs them.
    g_reserveWanted.store(count);
    RefillReserve();
}

int MxOsReserveLeft()
{
    return g_reserveHeld.load();
}

const char* MxCallName(MxCall call)
{
    return call < MxCall::Count ? kCallNames[int(call)] : "";
}

MxCall MxCallNamed(const char* name)
{
    for (int i = 0; i < int(MxCall::Count); ++i)
        if (std::string(kCallNames[i]) == name) return MxCall(i);
    return MxCall::Count;
}

MxOsTable& MxOs() { return g_table; }
const MxOsTable& MxOsReal() { return kReal; }

int MxOsOpen(const char* path, int flags, mode_t mode)
{
    int fd = Retrying(MxCall::Open, -1, path, [&] { return g_table.open(path, flags, mode); });
    // Another thread may grab the freed descriptor first, so this goes on until the open works,
    // fails for another reason, or the reserve is empty. An injected EMFILE draws on the reserve
    // too.
    while (fd < 0 && (errno == EMFILE || errno == ENFILE) && UseReserve()) {
        // The exchange lets one thread print; the line is not repeated until the reserve has been
        // full again.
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
    // Told before the real close, because afterwards another thread may be given the same number
    // for a new file.
    MxFaultNoteClose(fd);
    int r;
    if (Failed(MxCall::Close, fd, nullptr)) {
        g_table.close(fd);  // the descriptor is gone whatever close says
        r = -1;
    } else {
        r = g_table.close(fd);
    }
    // Refilling may open files and change errno, so the result of the close is put back for the
    // caller.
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
    // Has its own loop because a fault here may carry a byte count instead of an error. With 100
    // bytes asked and a fault of 10, 10 are really written and 10 is returned; a count beyond len
    // changes nothing.
    for (;;) {
        int err = 0;
        int shortBytes = -1;
        if (MxFaultAny() && MxFaultTake(MxCall::Write, fd, nullptr, &err, &shortBytes)) {
            if (shortBytes >= 0) {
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

// Returns 0 on success, not the length. If 100 bytes go out as 40 and 60, the second call starts
// at offset 40. After a failure, the bytes already written stay written.
int MxOsWriteAll(int fd, const void* buf, size_t len)
{
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        const ssize_t r = MxOsWrite(fd, p, len);
        if (r < 0) return -1;
        // A write of 0 bytes would repeat for ever, so it becomes an error. A fault with a byte
        // count of 0 ends up here.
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
    // Faults are matched on the destination path, not the source.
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
    // dup3 is used for its close-on-exec flag, which dup2 would clear. Unlike dup2 it fails with
    // EINVAL when both numbers are equal. The caller still has to close with, and fd keeps the
    // name noted for it.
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
    // Not retried: going round with the same timeoutMs would start the full wait again. Even a
    // wait without limit can therefore return 0 early.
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
    if (Failed(MxCall::Poll, -1, nullptr)) return errno == EINTR ? 0 : -1;
    const int r = g_table.epoll_wait(epfd, events, max, timeoutMs);
    return r < 0 && errno == EINTR ? 0 : r;
}

int MxOsSocket(int domain, int type, int protocol)
{
    if (Failed(MxCall::Socket, -1, nullptr)) return -1;
    const int fd = g_table.socket(domain, type, protocol);
    // type may carry flags such as SOCK_NONBLOCK; the low four bits hold the socket kind. The
    // domain is tested first, so a Unix datagram socket is "unix", not "udp".
    if (fd >= 0) MxFaultNoteOpen(fd, domain == AF_UNIX ? "unix" : (type & 0xF) == SOCK_DGRAM ? "udp" : "tcp");
    return fd;
}

int MxOsBind(int fd, const struct sockaddr* addr, socklen_t len)
{
    const int r = Retrying(MxCall::Bind, fd, nullptr, [&] { return g_table.bind(fd, addr, len); });
    // Adds to the name noted at creation, so "tcp" becomes "tcp:5000". Binding to port 0 is noted
    // as ":0", not as the port the kernel picks.
    if (r == 0) MxFaultNoteOpen(fd, (MxFaultNoted(fd) + ":" + NameOf(addr, len)).c_str());
    return r;
}

int MxOsListen(int fd, int backlog)
{
    return Retrying(MxCall::Listen, fd, nullptr, [&] { return g_table.listen(fd, backlog); });
}

int MxOsAccept(int fd, int flags)
{
    // The peer's address is not asked for; a caller that needs it has to query the socket.
    const int peer = Retrying(MxCall::Accept, fd, nullptr, [&] { return g_table.accept4(fd, nullptr, nullptr, flags); });
    if (peer >= 0) MxFaultNoteOpen(peer, (MxFaultNoted(fd) + " peer").c_str());
    return peer;
}

int MxOsConnect(int fd, const struct sockaddr* addr, socklen_t len)
{
    if (Failed(MxCall::Connect, fd, nullptr)) return -1;
    const int r = g_table.connect(fd, addr, len);
    // A non-blocking connect that is under way counts as connected for the name. A Unix peer has
    // no port and is noted as "to:0".
    if (r == 0 || errno == EINPROGRESS)
        MxFaultNoteOpen(fd, (MxFaultNoted(fd) + " to:" + std::to_string(PortOf(addr, len))).c_str());
    return r;
}

ssize_t MxOsSend(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t toLen)
{
    for (;;) {
        int err = 0;
        int shortBytes = -1;
        if (MxFaultAny() && MxFaultTake(MxCall::Send, fd, nullptr, &err, &shortBytes)) {
            // Shortens as in MxOsWrite. If the real call is then interrupted, the next round keeps
            // the shorter length.
            if (shortBytes >= 0) {
                if (size_t(shortBytes) < len) len = size_t(shortBytes);
            } else if (err == EINTR) {
                continue;
            } else {
                errno = err;
                return -1;
            }
        }
        const ssize_t r = g_table.sendto(fd, buf, len, flags, to, to ? toLen : 0);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

ssize_t MxOsRecv(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromLen)
{
    return Retrying(MxCall::Recv, fd, nullptr, [&] { return g_table.recvfrom(fd, buf, len, flags, from, fromLen); });
}

int MxOsSetsockopt(int fd, int level, int name, const void* value, socklen_t len)
{
    return Retrying(MxCall::Setsockopt, fd, nullptr, [&] { return g_table.setsockopt(fd, level, name, value, len); });
}

int MxOsGetsockopt(int fd, int level, int name, void* value, socklen_t* len)
{
    return Retrying(MxCall::Getsockopt, fd, nullptr, [&] { return g_table.getsockopt(fd, level, name, value, len); });
}

int MxOsShmget(key_t key, size_t size, int flags)
{
    return Retrying(MxCall::Shmget, -1, nullptr, [&] { return g_table.shmget(key, size, flags); });
}

void* MxOsShmat(int id, const void* addr, int flags)
{
    // shmat reports failure as the pointer value -1, so Retrying, which tests for a negative
    // number, does not fit.
    if (Failed(MxCall::Shmat, -1, nullptr)) return reinterpret_cast<void*>(-1);
    return g_table.shmat(id, addr, flags);
}

int MxOsShmdt(const void* addr)
{
    if (Failed(MxCall::Shmdt, -1, nullptr)) return -1;
    return g_table.shmdt(addr);
}

int MxOsShmctl(int id, int cmd, struct shmid_ds* ds)
{
    return Retrying(MxCall::Shmctl, -1, nullptr, [&] { return g_table.shmctl(id, cmd, ds); });
}

int MxOsMsgget(key_t key, int flags)
{
    return Retrying(MxCall::Msgget, -1, nullptr, [&] { return g_table.msgget(key, flags); });
}

int MxOsMsgsnd(int id, const void* msg, size_t size, int flags)
{
    return Retrying(MxCall::Msgsnd, -1, nullptr, [&] { return g_table.msgsnd(id, msg, size, flags); });
}

ssize_t MxOsMsgrcv(int id, void* msg, size_t size, long type, int flags)
{
    return Retrying(MxCall::Msgrcv, -1, nullptr, [&] { return g_table.msgrcv(id, msg, size, type, flags); });
}

int MxOsMsgctl(int id, int cmd, struct msqid_ds* ds)
{
    return Retrying(MxCall::Msgctl, -1, nullptr, [&] { return g_table.msgctl(id, cmd, ds); });
}

// Does not say why it ended: a wake, the timeout, a signal, or a word that already differed.
// Callers must read the word again. The kernel compares and goes to sleep as one step, so a change
// made with its wake just before the call is not missed.
void MxOsWaitWord(int* word, int expected, unsigned timeoutMs)
{
    // The timeout is relative: 2500 ms becomes 2 s and 500000000 ns.
    struct timespec ts = {time_t(timeoutMs / 1000), long(timeoutMs % 1000) * 1000000L};
    ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

// Wakes at most one waiter. Change the word first, or the waiter may find the old value and sleep
// again.
void MxOsWakeWord(int* word)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

int MxOsWakeCreate()
{
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

namespace {

// Held per thread, so no lock is needed and a hold does not delay signals from other threads.
thread_local bool t_wakeHeld = false;
thread_local std::vector<int> t_wakesHeld;

void Signal(int fd)
{
    const uint64_t one = 1;
    // An eventfd takes exactly 8 bytes. A failure because the counter is full loses nothing, as
    // the descriptor is then already readable.
    if (::write(fd, &one, sizeof one) < 0) {}
}

} // namespace

void MxOsWakeSignal(int fd)
{
    if (fd < 0) return;
    if (!t_wakeHeld) {
        Signal(fd);
        return;
    }
    for (int held : t_wakesHeld)
        if (held == fd) return;
    t_wakesHeld.push_back(fd);
}

// A flag, not a count: holds do not nest, and the first release ends them.
void MxOsWakeHold()
{
    t_wakeHeld = true;
}

void MxOsWakeRelease()
{
    t_wakeHeld = false;
    // Signals go out in the order first asked for. A held descriptor must stay open until here, or
    // the write could reach another file given its number.
    for (int fd : t_wakesHeld) Signal(fd);
    t_wakesHeld.clear();
}

// One read takes the whole count and resets it to 0, so several signals are drained together. With
// nothing pending the non-blocking read fails at once, which is ignored.
void MxOsWakeDrain(int fd)
{
    uint64_t v;
    if (fd >= 0 && ::read(fd, &v, sizeof v) < 0) {}
}
