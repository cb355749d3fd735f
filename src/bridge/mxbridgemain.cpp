// mxbridge: the switcher on an MQTT broker, beside the unit, through the unit's
// documented interfaces (docs/facility.md). Settings: mqtt/* of setup.ini; with
// mqtt/broker empty the bridge is off and waits to be stopped.
#include "mxbridge.h"

#include "platform/mxstopsignals.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: mxbridge (settings: mqtt/* in setup.ini)\n");
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    const sigset_t stops = MxBlockStopSignals();

    MxBridgeSettings settings;
    std::string reason;
    if (!MxBridgeReadSettings(&settings, &reason)) {
        std::printf("mxbridge: %s\n", reason.c_str());
        return 1;
    }
    if (settings.host.empty()) {
        std::printf("mxbridge: mqtt/broker is empty: the bridge is off\n");
        std::fflush(stdout);
        MxAwaitStop(stops);
        return 0;
    }
    MxBridge bridge(settings);
    return bridge.Run(stops);
}
