/* Baselines of the serial reply latency: answers "OK." to every '.'-terminated
 * command on a pseudo-terminal, either from a blocking read (the least a reply can
 * cost) or from a loop that sleeps 10 ms and then reads what is there.
 *   ptyecho blocking|sleep10 TTY */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) { fprintf(stderr, "usage: ptyecho blocking|sleep10 TTY\n"); return 2; }
    int sleeping = strcmp(argv[1], "sleep10") == 0;
    int fd = open(argv[2], O_RDWR | O_NOCTTY | (sleeping ? O_NONBLOCK : 0));
    if (fd < 0) { perror(argv[2]); return 1; }
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = sleeping ? 0 : 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    struct timespec ts = {0, 10 * 1000 * 1000};
    char buf[4096];
    for (;;) {
        if (sleeping) nanosleep(&ts, 0);
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0 && !sleeping) return 0;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '.' && write(fd, "OK.", 3) < 0) return 1;
    }
}
