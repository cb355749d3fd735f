// Preloaded into the ARM programs when the test suite runs under user-mode qemu (7.2).
// That qemu rejects clone(CLONE_PIDFD) with EINVAL, yet passes on waitid(P_PIDFD), the
// probe Qt's process launcher uses to detect pidfd support; QProcess then gets pid -1
// and a bogus pidfd, and a later terminate() becomes kill(-1, SIGTERM). Failing both
// with ENOSYS makes Qt take its classic fork path. On the board (a real kernel)
// nothing of this is loaded.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif
#ifndef P_PIDFD
#define P_PIDFD 3
#endif

typedef long (*SyscallFn)(long, long, long, long, long, long, long);

// Integer arguments travel the same way for variadic and fixed-argument calls on this
// ABI, so a seven-long prototype forwards every syscall unchanged.
long syscall(long number, long a, long b, long c, long d, long e, long f)
{
    static SyscallFn next;
    if ((number == SYS_clone && (a & CLONE_PIDFD)) || (number == SYS_waitid && a == P_PIDFD)) {
        errno = ENOSYS;
        return -1;
    }
    if (!next) next = (SyscallFn)dlsym(RTLD_NEXT, "syscall");
    return next(number, a, b, c, d, e, f);
}

// qemu puts LD_PRELOAD into every ARM program it starts (QEMU_SET_ENV); host programs
// started from here (sh, readelf) must not inherit an ARM library in it.
__attribute__((constructor)) static void MxDropPreload(void)
{
    unsetenv("LD_PRELOAD");
}
