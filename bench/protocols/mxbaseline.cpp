// The yardstick for the protocol benchmarks: the least a server can do to answer
// the unit's text commands. One epoll loop; TCP (low delay, one write per reply,
// each read handled by itself), UDP (one reply datagram per command) and a
// pseudo-terminal (byte assembler with the serial terminators). Every command is
// answered "OK.". With ROUTERPORT, a TCP port of blocks too (each ends with an empty
// line), answered "ACK" and the block itself in one write, as the router endpoint
// answers a change.
//   mxbench_baseline TCPPORT UDPPORT PTYSLAVE [ROUTERPORT]
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Unlike SerialEnd this set includes '\n', so a network client may end a line with CR LF.
bool NetEnd(char c)
{
    return c == '.' || c == '!' || c == '%' || c == '$' || c == '\r' || c == '\n';
}

// '\n' is left out: after "1x2.\n" the line feed just counts as the first byte of the next
// command.
bool SerialEnd(char c)
{
    return c == '.' || c == '!' || c == '%' || c == '$' || c == '\r';
}

// Binds on every interface and ends the process if the port is taken, so callers get a bound
// socket. Non-blocking mode matters for UDP, where the receive loop in main stops only when
// recvfrom fails.
int Listen(int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    if (type == SOCK_STREAM) listen(fd, 128);
    return fd;
}

// Registration is level-triggered: input left unread is reported again by the next epoll_wait, so
// one read or accept per event is enough.
void Add(int ep, int fd)
{
    epoll_event e = {};
    e.events = EPOLLIN;
    e.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
}

const char kOk[] = "OK.";

// A router client's bytes so far; each whole block is answered at once.
struct Blocks {
    std::string in;
};

void AnswerBlocks(int fd, Blocks& b, const char* data, ssize_t n)
{
    b.in.append(data, size_t(n));
    size_t end;
    while ((end = b.in.find("\n\n")) != std::string::npos) {
        const std::string reply = "ACK\n\n" + b.in.substr(0, end + 2);
        b.in.erase(0, end + 2);
        ssize_t w = write(fd, reply.data(), reply.size());
        (void)w;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s TCPPORT UDPPORT PTYSLAVE [ROUTERPORT]\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int tcp = Listen(SOCK_STREAM, std::atoi(argv[1]));
    const int udp = Listen(SOCK_DGRAM, std::atoi(argv[2]));
    const int pty = open(argv[3], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty < 0) {
        std::perror("pty");
        return 1;
    }
    termios tio;
    tcgetattr(pty, &tio);
    cfmakeraw(&tio);
    tcsetattr(pty, TCSANOW, &tio);

    const int router = argc == 5 ? Listen(SOCK_STREAM, std::atoi(argv[4])) : -1;
    std::map<int, Blocks> blocks;  // the router clients

    const int ep = epoll_create1(0);
    if (router >= 0) Add(ep, router);
    Add(ep, tcp);
    Add(ep, udp);
    Add(ep, pty);

    static char buf[1 << 16];
    char line[4096];
    int lineLen = 0;
    epoll_event events[64];
    for (;;) {
        int n = epoll_wait(ep, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == tcp || fd == router) {
                int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
                if (c < 0) continue;
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                if (fd == router) blocks[c];
                Add(ep, c);
            } else if (blocks.count(fd)) {
                ssize_t r = read(fd, buf, sizeof buf);
                if (r > 0) {
                    AnswerBlocks(fd, blocks[fd], buf, r);
                } else if (r == 0 || errno != EAGAIN) {
                    blocks.erase(fd);
                    close(fd);
                }
            } else if (fd == udp) {
                sockaddr_in from = {};
                socklen_t fl = sizeof from;
                ssize_t r;
                while ((r = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl)) >= 0) {
                    int start = 0;
                    for (int k = 0; k <= r; ++k) {
                        if (k < r && !NetEnd(buf[k])) continue;
                        if (k > start) sendto(udp, kOk, 3, 0, reinterpret_cast<sockaddr*>(&from), fl);
                        start = k + 1;
                    }
                    fl = sizeof from;
                }
            } else if (fd == pty) {
                ssize_t r = read(pty, buf, sizeof buf);
                for (ssize_t k = 0; k < r; ++k) {
                    if (SerialEnd(buf[k])) {
                        ssize_t w = write(pty, kOk, 3);
                        (void)w;
                        lineLen = 0;
                    } else if (++lineLen >= int(sizeof line)) {
                        lineLen = 0;
                    }
                }
            } else {
                ssize_t r = read(fd, buf, sizeof buf);
                if (r <= 0) {
                    if (r == 0 || errno != EAGAIN) close(fd);
                    continue;
                }
                int start = 0;
                for (int k = 0; k <= r; ++k) {
                    if (k < r && !NetEnd(buf[k])) continue;
                    if (k > start) {
                        ssize_t w = write(fd, kOk, 3);
                        (void)w;
                    }
                    start = k + 1;
                }
            }
        }
    }
}
