#pragma once
// The operating-system calls the unit makes, all through one table. Code above
// src/platform calls the MxOs* functions, never the system directly, so that:
//   - a test can make any of them fail on demand (mxfault.h), inert otherwise;
//   - a test can run the clock and the sleeps itself (mxclock.h);
//   - EINTR is retried in one place for every call where retrying is right.
// Every function returns what the system call returns (-1 and errno on failure).

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

struct epoll_event;
struct msqid_ds;
struct shmid_ds;

// The kinds of call a fault can be armed for (mxfault.h).
enum class MxCall {
    Open,
    Close,
    Read,
    Write,
    Fsync,
    Rename,
    Mkdir,
    Stat,
    Unlink,
    Tcgetattr,
    Tcsetattr,
    Ioctl,
    Poll,
    Socket,
    Bind,
    Listen,
    Accept,
    Connect,
    Send,
    Recv,
    Setsockopt,
    Getsockopt,
    Shmget,
    Shmat,
    Shmdt,
    Shmctl,
    Msgget,
    Msgsnd,
    Msgrcv,
    Msgctl,
    Count
};

// The name of a kind ("send", "shmat"), and the kind of a name (Count if none).
const char* MxCallName(MxCall call);
MxCall MxCallNamed(const char* name);

// The table. Each entry starts as the real call; tests may swap an entry.
struct MxOsTable {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t len);
    ssize_t (*write)(int fd, const void* buf, size_t len);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*mkdir)(const char* path, mode_t mode);
    int (*stat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*unlink)(const char* path);
    int (*tcgetattr)(int fd, struct termios* t);
    int (*tcsetattr)(int fd, int when, const struct termios* t);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeoutMs);
    int (*epoll_wait)(int epfd, struct epoll_event* events, int max, int timeoutMs);
    int (*socket)(int domain, int type, int protocol);
    int (*bind)(int fd, const struct sockaddr* addr, socklen_t len);
    int (*listen)(int fd, int backlog);
    int (*accept4)(int fd, struct sockaddr* addr, socklen_t* len, int flags);
    int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
    ssize_t (*sendto)(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t toLen);
    ssize_t (*recvfrom)(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromLen);
    int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t len);
    int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* len);
    int (*shmget)(key_t key, size_t size, int flags);
    void* (*shmat)(int id, const void* addr, int flags);
    int (*shmdt)(const void* addr);
    int (*shmctl)(int id, int cmd, struct shmid_ds* ds);
    int (*msgget)(key_t key, int flags);
    int (*msgsnd)(int id, const void* msg, size_t size, int flags);
    ssize_t (*msgrcv)(int id, void* msg, size_t size, long type, int flags);
    int (*msgctl)(int id, int cmd, struct msqid_ds* ds);
};

// The table in use, and the real calls (to put an entry back).
MxOsTable& MxOs();
const MxOsTable& MxOsReal();

// Keeps count descriptors in reserve (on /dev/null) for the unit's own files and
// ports: when an open finds the process at its descriptor limit (EMFILE), one is
// given up and the open tried again, and the reserve is made whole again as our
// descriptors close. So connections that take every descriptor cannot stop a
// store or a port from opening its file.
void MxOsKeepReserve(int count);
int MxOsReserveLeft();

// Files and descriptors. open, read, write, fsync, rename, mkdir, stat and unlink
// are retried while they fail with EINTR; close is not (on Linux the descriptor is
// gone either way).
int MxOsOpen(const char* path, int flags, mode_t mode = 0);
int MxOsClose(int fd);
ssize_t MxOsRead(int fd, void* buf, size_t len);
ssize_t MxOsWrite(int fd, const void* buf, size_t len);
int MxOsFsync(int fd);
int MxOsRename(const char* from, const char* to);
int MxOsMkdir(const char* path, mode_t mode);
int MxOsStat(const char* path, struct stat* st);
int MxOsFstat(int fd, struct stat* st);
int MxOsUnlink(const char* path);
// dup2 for a line opened again under the descriptor others already use.
int MxOsReplace(int fd, int with);

// Writes all len bytes, continuing after short writes; -1 when a write fails or
// makes no progress (errno set; ENOSPC for a full file system).
int MxOsWriteAll(int fd, const void* buf, size_t len);

// Terminals and devices.
int MxOsTcgetattr(int fd, struct termios* t);
int MxOsTcsetattr(int fd, int when, const struct termios* t);
int MxOsIoctl(int fd, unsigned long request, void* arg);

// Waits. An EINTR is returned as 0 (nothing ready), callers loop on their deadline.
int MxOsPoll(struct pollfd* fds, nfds_t n, int timeoutMs);
int MxOsEpollCreate();
int MxOsEpollCtl(int epfd, int op, int fd, struct epoll_event* ev);
int MxOsEpollWait(int epfd, struct epoll_event* events, int max, int timeoutMs);
// Sleeps while *word holds expected, at most timeoutMs (a private futex); another
// thread of the process ends the wait with MxOsWakeWord.
void MxOsWaitWord(int* word, int expected, unsigned timeoutMs);
void MxOsWakeWord(int* word);

// Sockets. A socket is recorded for path-matched faults (mxfault.h) as "tcp",
// "udp" or "unix", then "tcp:5000" or "unix:mxswitch.sock" (its file name) once
// bound; an accepted one as "<listener's> peer", a connected one as "tcp to:9990".
// send, recv, accept, setsockopt and getsockopt are retried while they fail with
// EINTR; connect is not (the connection goes on by itself).
int MxOsSocket(int domain, int type, int protocol);
int MxOsBind(int fd, const struct sockaddr* addr, socklen_t len);
int MxOsListen(int fd, int backlog);
int MxOsAccept(int fd, int flags);
int MxOsConnect(int fd, const struct sockaddr* addr, socklen_t len);
// sendto with to null is send. A fault may make it send fewer bytes (a short send).
ssize_t MxOsSend(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to = nullptr, socklen_t toLen = 0);
ssize_t MxOsRecv(int fd, void* buf, size_t len, int flags, struct sockaddr* from = nullptr, socklen_t* fromLen = nullptr);
int MxOsSetsockopt(int fd, int level, int name, const void* value, socklen_t len);
int MxOsGetsockopt(int fd, int level, int name, void* value, socklen_t* len);

// System V shared memory and message queues (no descriptor, no path: faults on them
// are armed without one). msgsnd and msgrcv are retried while they fail with EINTR.
int MxOsShmget(key_t key, size_t size, int flags);
void* MxOsShmat(int id, const void* addr, int flags);  // (void*)-1 on failure
int MxOsShmdt(const void* addr);
int MxOsShmctl(int id, int cmd, struct shmid_ds* ds);
int MxOsMsgget(key_t key, int flags);
int MxOsMsgsnd(int id, const void* msg, size_t size, int flags);
ssize_t MxOsMsgrcv(int id, void* msg, size_t size, long type, int flags);
int MxOsMsgctl(int id, int cmd, struct msqid_ds* ds);

// A counter descriptor that wakes a wait (eventfd, non-blocking).
int MxOsWakeCreate();
void MxOsWakeSignal(int fd);
void MxOsWakeDrain(int fd);
// Between Hold and Release, this thread's MxOsWakeSignal calls are kept (each
// descriptor once) and made at Release: an event loop holds them while it handles
// one round, so that what the round answers goes out before the thread it wakes
// (on the same CPU) runs.
void MxOsWakeHold();
void MxOsWakeRelease();
