// Process entry: brings the unit up in a fixed order, then runs the event loop.
#include "qmxcomm.h"
#include "panel/mxpanelmode.h"
#include "platform/mxquitsignals.h"
#include "protocols/mxnetwork.h"
#include "ui/mxapplication.h"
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
    return g_mxConfig->nKeypad > 0 && g_mxConfig->nPort <= 40;
}

} // namespace

int main(int argc, char** argv)
{
    MxApplication app(argc, argv);

    g_mxComm = new QMxComm(true);
    if (!g_mxConfig) {
        std::fprintf(stderr, "mxswitch: the shared state block (System V key 1) cannot be had\n");
        return 1;
    }
    g_mxComm->start();

    MxNetwork network;
    network.Start();

    // Before "t0": whoever waits for it may send SIGTERM at once.
    MxQuitOnSignals();
    PrintStamp("t0");
    int result = FrontPanelMode() ? MxRunPanelMode(app) : MxRunTouchMode(app);
    network.Stop();
    delete g_mxComm;
    return result;
}
