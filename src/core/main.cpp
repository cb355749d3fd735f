// Process entry: brings the unit up in a fixed order, then runs the event loop.
#include "qmxcomm.h"
#include "../platform/mxquitsignals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

namespace {

void PrintStamp(const char* tag)
{
    QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toLatin1();
    std::printf("%s %s\n", tag, now.constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    g_mxComm = new QMxComm(true);
    if (!g_mxConfig) {
        std::fprintf(stderr, "mxswitch: the shared state block (System V key 1) cannot be had\n");
        return 1;
    }
    g_mxComm->start();

    PrintStamp("t0");
    MxQuitOnSignals();
    int result = app.exec();
    delete g_mxComm;
    return result;
}
