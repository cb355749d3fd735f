// mxweb: the web interface of the switcher. Serves the page folder and the JSON API
// on setup.ini web/port, beside the unit, through the unit's documented interfaces.
//   mxweb [--pages DIR]      DIR: the page folder (default: web/ beside mxweb)
#include "mxwebcert.h"
#include "mxwebhosts.h"
#include "mxwebserver.h"
#include "mxwebsetup.h"
#include "mxwebstate.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

std::string BesideExecutable(const char* name)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string path(self, size_t(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

void Say(const std::string& line)
{
    std::printf("mxweb: %s\n", line.c_str());
    std::fflush(stdout);
}

// Waits for SIGTERM, SIGINT or SIGHUP (blocked in every thread).
void AwaitStop(const sigset_t& stops)
{
    int sig = 0;
    while (sigwait(&stops, &sig) != 0) {}
}

} // namespace

int main(int argc, char** argv)
{
    std::string pages = BesideExecutable("web");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
            pages = argv[++i];
        } else {
            std::fprintf(stderr, "usage: mxweb [--pages DIR]\n");
            return 2;
        }
    }
    // A few threads (the loop, the workers, the watch): one malloc arena each would
    // cost megabytes of memory for nothing.
    mallopt(M_ARENA_MAX, 2);
    // Room for the connection caps: each connection is one descriptor.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    MxWebSetup setup;
    const int port = setup.Values().webPort;
    if (port == 0) {
        Say("web/port is 0: the web interface is off");
        AwaitStop(stops);
        return 0;
    }
    const MxWebSetupValues values = setup.Values();
    // The certificate names the unit as pages reach it, its LAN addresses too;
    // localhost and the loopback addresses are always in it. It follows them while
    // mxweb runs.
    MxWebCertFollower cert(MxWebCertDir(),
                           {MxBoardPath(MX_PATH_SETUP), MxBoardPath(MX_PATH_ETH0), MxBoardPath(MX_PATH_ETH1)},
                           [&setup] { return MxWebHosts::UnitNames(setup.Values()); });
    if (values.tls) {
        MxWebCert pair;
        std::string error;
        const bool usable = cert.Start(&pair, &error);
        if (!error.empty()) Say("TLS pair: " + error);
        if (!usable) return 1;
    }
    MxWebBlock block;
    MxWebState state(block, setup);
    MxWebServer server(state, pages);
    std::string error;
    if (!server.Start(port, values.tls ? &cert : nullptr, values.tlsPort, &error)) {
        Say(error.empty() ? "cannot listen on port " + std::to_string(port) : error);
        return 1;
    }
    if (values.tls)
        Say("listening on port " + std::to_string(values.tlsPort) + " (HTTPS; port " + std::to_string(port) +
            " sends there), pages from " + pages);
    else
        Say("listening on port " + std::to_string(port) + ", pages from " + pages);
    AwaitStop(stops);
    server.Stop();
    Say("stopped");
    return 0;
}
