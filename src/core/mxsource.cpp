/*
 * Names the ways in and supplies a fallback source for changes. Each thread has its own source
 * pointer, set by MxSetThreadSource; while it is null, MxThreadSource returns the one unit source
 * that all threads share.
 */
#include "mxsource.h"

const char* MxWayInName(MxWayIn way)
{
    switch (way) {
    case MxWayIn::Unit: return "unit";
    case MxWayIn::Touch: return "touch";
    case MxWayIn::Panel: return "panel";
    case MxWayIn::Remote: return "remote";
    case MxWayIn::Serial1: return "serial1";
    case MxWayIn::Serial2: return "serial2";
    case MxWayIn::Tcp: return "tcp";
    case MxWayIn::Udp: return "udp";
    case MxWayIn::Router: return "router";
    case MxWayIn::Swp08: return "swp08";
    case MxWayIn::Web: return "web";
    case MxWayIn::Local: return "local";
    }
    // Reached only by a value that matches no enumerator.
    return "unit";
}

const MxSource& MxUnitSource()
{
    static const MxSource unit;
    return unit;
}

namespace {
thread_local const MxSource* t_source = nullptr;
}

void MxSetThreadSource(const MxSource* src)
{
    t_source = src;
}

const MxSource& MxThreadSource()
{
    return t_source ? *t_source : MxUnitSource();
}
