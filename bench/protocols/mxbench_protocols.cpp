// Command latency and throughput of the unit's control protocols, side by side with
// the epoll baseline (mxbench_baseline) that answers "OK." the same way:
//   TCP round trip (p50, p99) and pipelined throughput, the same over UDP, and the
//   serial byte-in to reply-out latency over a pseudo-terminal, with the server's
//   CPU time per command.
// Runs the real mxswitch in a fresh board root; needs its own network and IPC
// namespace (bench/run wraps it in tests/nsrun). Two rounds: every process pinned to
// one CPU (the ratio runs), then unpinned.
// Output: "BENCH|group|metric|unit|baseline|ratio|better" lines for bench/run.
#include "mxsimroot.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaseTcp = 15000;
constexpr int kBaseUdp = 14000;
// The command measured, 4 bytes, answered "OK.". MXBENCH_COMMAND picks one.
const char* kCommand = "1x2.";

double Now()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

std::string BinDir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = 0;
    std::string s(buf);
    return s.substr(0, s.rfind('/'));
}

void Pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0) CPU_SET(cpu, &set);
    else for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, int cpu,
            const std::vector<std::string>& env = {})
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    Pin(cpu);
    for (const auto& kv : env) putenv(strdup(kv.c_str()));
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// utime + stime of the whole process, in seconds.
double CpuSeconds(pid_t pid)
{
    std::string stat = MxSimRoot::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t p = stat.rfind(')');
    if (p == std::string::npos) return 0;
    std::vector<std::string> f;
    size_t i = p + 2;
    while (i < stat.size()) {
        size_t j = stat.find(' ', i);
        if (j == std::string::npos) j = stat.size();
        f.push_back(stat.substr(i, j - i));
        i = j + 1;
    }
    if (f.size() < 13) return 0;
    return double(std::stoll(f[11]) + std::stoll(f[12])) / double(sysconf(_SC_CLK_TCK));
}

int Connect(int type, int port)
{
    for (int tries = 0; tries < 500; ++tries) {
        int fd = socket(AF_INET, type, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int one = 1;
            if (type == SOCK_STREAM) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        usleep(20000);
    }
    return -1;
}

// Reads until n bytes came or timeoutMs passed; returns the count.
int ReadN(int fd, int n, int timeoutMs = 2000)
{
    static char buf[1 << 16];
    int got = 0;
    double end = Now() + timeoutMs / 1000.0;
    while (got < n) {
        pollfd p = {fd, POLLIN, 0};
        int left = int((end - Now()) * 1000);
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) got += int(r);
    }
    return got;
}

struct Latency {
    double p50 = 0, p99 = 0;
};

Latency Percentiles(std::vector<double> us)
{
    Latency l;
    if (us.empty()) return l;
    std::sort(us.begin(), us.end());
    l.p50 = us[us.size() / 2];
    l.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return l;
}

// Round trips of one command and its 3-byte reply on a stream or datagram fd.
Latency RoundTrips(int fd, int count)
{
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        double t = Now();
        if (write(fd, kCommand, 4) != 4) break;
        if (ReadN(fd, 3) != 3) continue;
        us.push_back((Now() - t) * 1e6);
    }
    return Percentiles(us);
}

// Commands per second with many in flight: TCP as a stream of commands written in
// large chunks, UDP as one datagram per command with a window outstanding.
double TcpThroughput(int fd, int commands)
{
    std::string chunk;
    for (int i = 0; i < 256; ++i) chunk += kCommand;
    const long want = 3L * commands;
    long sent = 0, got = 0;
    static char buf[1 << 16];
    double t = Now();
    fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t off = 0;
    while (got < want && Now() - t < 60) {
        pollfd p = {fd, short(POLLIN | (sent < commands ? POLLOUT : 0)), 0};
        poll(&p, 1, 100);
        if ((p.revents & POLLOUT) && sent < commands) {
            ssize_t w = write(fd, chunk.data() + off, chunk.size() - off);
            if (w > 0) {
                off += size_t(w);
                if (off == chunk.size()) {
                    off = 0;
                    sent += 256;
                }
            }
        }
        if (p.revents & POLLIN) {
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) got += r;
        }
    }
    fcntl(fd, F_SETFL, 0);
    return (got / 3) / (Now() - t);
}

double UdpThroughput(int fd, int commands, int window)
{
    int sent = 0, got = 0;
    double t = Now();
    char buf[64];
    while (got < commands && Now() - t < 60) {
        while (sent < commands && sent - got < window) {
            if (send(fd, kCommand, 4, 0) == 4) ++sent;
            else break;
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            got = sent;  // a lost datagram: move the window on
            continue;
        }
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++got;
    }
    return got / (Now() - t);
}

struct Server {
    const char* name;
    pid_t pid;
    int tcpPort, udpPort, serialFd;
};

struct Figures {
    Latency tcp, udp, serial;
    double tcpRate = 0, udpRate = 0;
    double tcpCpuUs = 0, udpCpuUs = 0, serialCpuUs = 0;  // server CPU per command
};

Figures Measure(const Server& s, int cpu, bool quick)
{
    Pin(cpu);
    const int rounds = quick ? 500 : 3000;
    const int bulk = quick ? 20000 : 100000;
    const int serialRounds = quick ? 500 : 4000;
    Figures f;
    int tcp = Connect(SOCK_STREAM, s.tcpPort);
    RoundTrips(tcp, 100);  // warm up
    double c0 = CpuSeconds(s.pid);
    f.tcp = RoundTrips(tcp, rounds);
    f.tcpRate = TcpThroughput(tcp, bulk);
    f.tcpCpuUs = (CpuSeconds(s.pid) - c0) * 1e6 / (rounds + bulk);
    close(tcp);

    int udp = Connect(SOCK_DGRAM, s.udpPort);
    RoundTrips(udp, 100);
    c0 = CpuSeconds(s.pid);
    f.udp = RoundTrips(udp, rounds);
    f.udpRate = UdpThroughput(udp, bulk, 32);
    f.udpCpuUs = (CpuSeconds(s.pid) - c0) * 1e6 / (rounds + bulk);
    close(udp);

    RoundTrips(s.serialFd, 20);
    c0 = CpuSeconds(s.pid);
    f.serial = RoundTrips(s.serialFd, serialRounds);
    f.serialCpuUs = (CpuSeconds(s.pid) - c0) * 1e6 / serialRounds;
    Pin(-1);
    return f;
}

void Row(const std::string& group, const char* metric, double unit, double base, bool lowerIsBetter)
{
    double ratio = base > 0 ? unit / base : 0;
    std::printf("BENCH|%s|%s|%.1f|%.1f|%.2f|%s\n", group.c_str(), metric, unit, base, ratio,
                lowerIsBetter ? "lower" : "higher");
}

void Report(const std::string& group, const Figures& u, const Figures& b)
{
    Row(group, "tcp round trip p50 (us)", u.tcp.p50, b.tcp.p50, true);
    Row(group, "tcp round trip p99 (us)", u.tcp.p99, b.tcp.p99, true);
    Row(group, "tcp pipelined (commands/s)", u.tcpRate, b.tcpRate, false);
    Row(group, "tcp server cpu per command (us)", u.tcpCpuUs, b.tcpCpuUs, true);
    Row(group, "udp round trip p50 (us)", u.udp.p50, b.udp.p50, true);
    Row(group, "udp round trip p99 (us)", u.udp.p99, b.udp.p99, true);
    Row(group, "udp pipelined (commands/s)", u.udpRate, b.udpRate, false);
    Row(group, "udp server cpu per command (us)", u.udpCpuUs, b.udpCpuUs, true);
    Row(group, "serial byte in to reply out p50 (us)", u.serial.p50, b.serial.p50, true);
    Row(group, "serial byte in to reply out p99 (us)", u.serial.p99, b.serial.p99, true);
    Row(group, "serial server cpu per command (us)", u.serialCpuUs, b.serialCpuUs, true);
    std::fflush(stdout);
}

int MakePty(std::string& slavePath, int& keepSlave)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(m);
    unlockpt(m);
    slavePath = ptsname(m);
    keepSlave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio;
    tcgetattr(m, &tio);
    cfmakeraw(&tio);
    tcsetattr(m, TCSANOW, &tio);
    tcgetattr(keepSlave, &tio);
    cfmakeraw(&tio);
    tcsetattr(keepSlave, TCSANOW, &tio);
    int flags = fcntl(m, F_GETFL);
    fcntl(m, F_SETFL, flags & ~O_NONBLOCK);
    return m;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// One round: both servers started on cpu (-1: unpinned), measured, stopped.
void Round(const std::string& group, int cpu, bool quick)
{
    const std::string bin = BinDir();
    MxSimRoot board;
    std::string error;
    std::string dir = MxSimRoot::MakeTempDir("mxbench-");
    if (dir.empty() || !board.Create(dir, &error)) {
        std::fprintf(stderr, "board root: %s\n", error.c_str());
        std::exit(1);
    }
    MxSimRoot::WriteFile(board.Path("/home/app/config/setup.ini"),
                         "[system]\nport=16\nscene=10\nbaudrate=115200\n");
    pid_t unit = Spawn({bin + "/mxswitch"}, bin, cpu, {"MX_ROOT=" + dir, "QT_QPA_PLATFORM=offscreen"});

    std::string basePty;
    int baseSlave = -1;
    int baseMaster = MakePty(basePty, baseSlave);
    pid_t base = Spawn({bin + "/mxbench_baseline", std::to_string(kBaseTcp), std::to_string(kBaseUdp), basePty}, "",
                       cpu);

    int unitSerial = board.Master(MxSimRoot::Control0);
    fcntl(unitSerial, F_SETFL, fcntl(unitSerial, F_GETFL) & ~O_NONBLOCK);
    int probe = Connect(SOCK_STREAM, 5000);
    if (probe < 0) {
        std::fprintf(stderr, "the unit does not answer on TCP 5000\n");
        std::exit(1);
    }
    close(probe);
    usleep(1500000);  // start-up commit and first pages

    // The unit's matrix port is drained so that its commits never stall on a full pty.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[4096];
        while (!stop) {
            pollfd p = {board.Master(MxSimRoot::Matrix), POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                ssize_t r = read(p.fd, buf, sizeof buf);
                (void)r;
            }
        }
    });

    Server u = {"unit", unit, 5000, 4000, unitSerial};
    Server b = {"baseline", base, kBaseTcp, kBaseUdp, baseMaster};
    Figures fu = Measure(u, cpu, quick);
    Figures fb = Measure(b, cpu, quick);
    Report(group, fu, fb);

    stop = true;
    drain.join();
    Stop(unit);
    Stop(base);
    close(baseMaster);
    close(baseSlave);
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    int cpu = 0;
    for (int c = CPU_SETSIZE - 1; c >= 0; --c)
        if (CPU_ISSET(c, &set)) {
            cpu = c;
            break;
        }
    // A route command, which also wakes the pass loop, and a command that only runs
    // the interpreter (recall of scene 0 does nothing), so the two costs show apart.
    std::vector<const char*> commands = {"1x2.", ">r0."};
    if (const char* c = std::getenv("MXBENCH_COMMAND"))
        if (std::strlen(c) == 4) commands = {c};
    for (const char* c : commands) {
        kCommand = c;
        Round(std::string("protocols '") + c + "' pinned to cpu " + std::to_string(cpu), cpu, quick);
        Round(std::string("protocols '") + c + "' unpinned", -1, quick);
    }
    return 0;
}
