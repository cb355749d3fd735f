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
#include "ui/mxtouchmode.h"

#include <QDateTime>
#include <cstdio>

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
    // Told of every change from here on; it outlives the unit's threads.
    MxEventWire events;
    g_mxComm->MxListenForEvents(&events);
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
        network.Start();

        // Before "t0": whoever waits for it may send SIGTERM at once.
        MxQuitOnSignals();
        MxGrabOnSignal();
        MxFaultsOnSignal();
        if (FrontPanelMode()) MxGrabNoWindow("the front panel has no window");
        PrintStamp("t0");
        // The pages call the engine on this thread: their changes are the touch screen's.
        static const MxSource touch{MxWayIn::Touch, {}};
        if (!FrontPanelMode()) MxSetThreadSource(&touch);
        result = FrontPanelMode() ? MxRunPanelMode(app) : MxRunTouchMode(app);
        network.Stop();
    }
    delete g_mxComm;
    return result;
}
