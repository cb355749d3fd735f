// Process entry: brings the unit up in a fixed order, then runs the event loop.
#include "core/mxcounters.h"
#include "core/mxlocalrequests.h"
#include "core/mxsetuprules.h"
#include "core/qmxcomm.h"
#include "events/unit/mxeventwire.h"
#include "panel/mxpanelmode.h"
#include "platform/mxfaultsignal.h"
#include "platform/mxquitsignals.h"
#include "protocols/mxnetwork.h"
#include "protocols/mxserialprotocol.h"
#include "protocols/mxswp08serial.h"
#include "ui/mxapplication.h"
#include "ui/mxscreengrab.h"
#include "ui/mxtestaps.h"
#include "ui/mxtouchmode.h"

#include <QDateTime>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintStamp(const char* tag)
{
    QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toLatin1();
    std::printf("%s %s\n", tag, now.constData());
    std::fflush(stdout);
}

bool FrontPanelMode()
{
    return MxFrontPanelMode(MxShared(g_mxConfig->nKeypad), MxShared(g_mxConfig->nPort));
}

// The log for the local requests; set while the endpoints run.
MxEventWire* g_events = nullptr;

uint16_t Input0(int input)
{
    return input == 0 ? MX_ROUTE_NONE : uint16_t(input - 1);
}

bool PlanUndo(uint64_t seq, std::vector<MxRouteEdit>* change, std::string* reason)
{
    const MxUndo undo = g_events->Undo(seq);
    if (!undo.ok) {
        *reason = undo.reason;
        return false;
    }
    for (const MxEventRoute& r : undo.change)
        change->push_back({uint16_t(r.output - 1), Input0(r.before), Input0(r.after)});
    return true;
}

// "log <since> [max]": the records after since, oldest first, their lines joined
// by tabs (a line never holds one) after "OK <last seq of the log>". At most max
// (default 100, at most 500), and fewer when the reply would pass 48 KiB: the
// caller asks again from the last one it got.
std::string LogReply(const std::string& args)
{
    constexpr size_t kMaxReply = 48 * 1024;
    char tail = 0;
    unsigned long long since = 0;
    unsigned max = 100;
    const int n = std::sscanf(args.c_str(), "%llu %u %c", &since, &max, &tail);
    if (args.empty() || n < 1 || n > 2 || args.find_first_not_of("0123456789 ") != std::string::npos)
        return "ERR log takes <since> [max]";
    if (max < 1 || max > 500) return "ERR log max is 1 to 500";
    std::string reply = "OK " + std::to_string(g_events->Log().LastSeq());
    char sep = ' ';
    for (const MxEvent& e : g_events->Log().Since(since, max)) {
        const std::string line = MxEventLine(e);
        if (reply.size() + 1 + line.size() > kMaxReply) break;
        reply += sep;
        reply += line;
        sep = '\t';
    }
    return reply;
}

} // namespace

int main(int argc, char** argv)
{
    MxFaultsAtStart();
    MxCatchGrabSignal();  // a picture asked for while the unit starts must not end it
    MxApplication app(argc, argv);

    g_mxComm = new QMxComm(true);
    if (!g_mxConfig) {
        std::fprintf(stderr, "mxswitch: the shared state block (System V key 1) cannot be had\n");
        return 1;
    }
    // Told of every change from here on; it outlives the unit's threads. Off
    // (log/size=0, no syslog), the unit makes no record of a change at all.
    MxEventWire events;
    if (events.Log().On()) g_mxComm->MxListenForEvents(&events);
    // The control ports' protocols outlive the pass loop (the delete below ends it):
    // text commands, and SW-P-08 on the port swp08/serial names.
    MxSerialProtocol serial(*g_mxComm);
    const int swp08Port = MxSwp08SerialSetting();
    MxSwp08Ports ports(serial, swp08Port, swp08Port < 0 ? -1 : g_mxComm->ControlPort(swp08Port));
    g_mxComm->MxServeControlPorts(&ports);
    g_mxComm->start();

    int result;
    {
        // The endpoints use the communication object: they go before it.
        MxNetwork network(*g_mxComm);
        network.ServeSerial(&ports);
        MxAddLocalRequest("counters", MxCountersReply);
        g_events = &events;
        MxAddLocalRequest("log", LogReply);
        MxSetUndoPlanner(PlanUndo);
        network.Start();

        // Before "t0": whoever waits for it may send SIGTERM at once.
        MxQuitOnSignals();
        MxGrabOnSignal();
        MxFaultsOnSignal();
        MxTapsOnSignal();
        if (FrontPanelMode()) MxGrabNoWindow("the front panel has no window");
        PrintStamp("t0");
        // The pages call the engine on this thread: their changes are the touch screen's.
        static const MxSource touch{MxWayIn::Touch, {}};
        if (!FrontPanelMode()) MxSetThreadSource(&touch);
        result = FrontPanelMode() ? MxRunPanelMode(app) : MxRunTouchMode(app);
        network.Stop();
        MxSetUndoPlanner(nullptr);
        MxAddLocalRequest("log", nullptr);
        g_events = nullptr;
    }
    delete g_mxComm;
    return result;
}
