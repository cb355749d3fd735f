// What recording a change costs the thread that made it: the unit's listener call
// for a route change of two outputs over TCP (the event made and queued), timed in
// batches, with the log's writer running on its own thread and writing to a ring
// in a scratch board root. Also the same from four threads at once.
//   mxbench_events [changes]     prints "record_ns p50 p99" lines
#include "events/unit/mxeventwire.h"
#include "platform/mxboardroot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<double> Run(MxEventWire& wire, int changes, int port)
{
    const MxSource src{MxWayIn::Tcp, "127.0.0.1:" + std::to_string(port)};
    constexpr int kBatch = 100;
    std::vector<double> ns;
    MxRouteEdit edits[2] = {{1, 0, 4}, {6, 6, 4}};
    for (int done = 0; done < changes; done += kBatch) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            edits[0].after = uint16_t((done + i) % 16);
            wire.RoutesChanged(src, edits, 2);
        }
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBatch);
        // At about 1,000 changes a second, as the goal's flood: the writer keeps up.
        if ((done / kBatch) % 10 == 9) usleep(1000);
    }
    return ns;
}

void Print(const char* name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("%s %.0f %.0f\n", name, v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]);
}

} // namespace

int main(int argc, char** argv)
{
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200000;
    char dir[] = "/tmp/mxbench-events-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string root = dir;
    for (const char* d : {"/home", "/home/app", "/home/app/data", "/home/app/config"})
        mkdir((root + d).c_str(), 0755);
    MxSetBoardRoot(root);
    {
        MxEventWire wire;
        Print("record_ns_1_thread", Run(wire, changes, 1));
        std::vector<double> all[4];
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { all[t] = Run(wire, changes / 4, 2 + t); });
        for (auto& t : threads) t.join();
        std::vector<double> merged;
        for (auto& v : all) merged.insert(merged.end(), v.begin(), v.end());
        Print("record_ns_4_threads", merged);
        std::printf("flash_writes %llu lost %llu\n", (unsigned long long)wire.Log().Writes(),
                    (unsigned long long)wire.Log().Lost());
    }
    std::system(("rm -rf " + root).c_str());
    return 0;
}
