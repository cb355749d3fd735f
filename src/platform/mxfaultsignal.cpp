/*
 * Arms the injected faults a test lists in a file under the board root, once at start or again on
 * a signal.
 */
#include "mxfaultsignal.h"
#include "mxboardroot.h"
#include "mxfault.h"
#include "mxsignals.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

int g_signals = 0;

void ArmFromFile()
{
    // Read with the plain library: the faults file is no call of the unit's.
    std::ifstream in(MxBoardPath("/tmp/faults"));
    std::stringstream text;
    if (in) text << in.rdbuf();
    std::string bad;
    const int armed = MxFaultArmText(text.str(), &bad);
    if (armed < 0) std::printf("faults %d: %s cannot be read\n", g_signals, bad.c_str());
    else std::printf("faults %d: %d armed\n", g_signals, armed);
    std::fflush(stdout);
}

void Rearm()
{
    ++g_signals;
    // Report first: once the faults are cleared there is nothing left to tell about them.
    std::fputs(MxFaultReport().c_str(), stdout);
    MxFaultClear();
    ArmFromFile();
}

} // namespace

void MxFaultsOnSignal()
{
    if (MxBoardRoot().empty()) return;
    MxOnSignal(SIGUSR2, qApp, Rearm);
}

void MxFaultsAtStart()
{
    if (MxBoardRoot().empty()) return;
    std::ifstream probe(MxBoardPath("/tmp/faults"));
    // Without the file, start prints nothing, whereas a signal prints its line either way.
    if (probe) ArmFromFile();
}
