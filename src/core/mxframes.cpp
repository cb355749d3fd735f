/*
 * Lays out both frames in the caller's buffer and returns the byte count, adding no terminator.
 * The output count is bounded first, so a negative one leaves just header and trailer.
 */
#include "mxframes.h"

#include <cstring>

namespace {

int Bound(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

} // namespace

int MxBuildRouteFrame(char* buf, const uint16_t* map, int outputs)
{
    static const char kHex[] = "0123456789ABCDEF";
    outputs = Bound(outputs, MX_ROUTE_FRAME_OUTPUTS_MAX);
    std::memcpy(buf, "F00C0000", 8);
    char* p = buf + 8;
    for (int j = 0; j < outputs; ++j) {
        // Most significant digit first: input 26 is 0x001A and goes out as "001A".
        const uint16_t v = map[j];
        *p++ = kHex[(v >> 12) & 0xF];
        *p++ = kHex[(v >> 8) & 0xF];
        *p++ = kHex[(v >> 4) & 0xF];
        *p++ = kHex[v & 0xF];
    }
    *p++ = '\r';
    *p++ = '\n';
    return int(p - buf);
}

int MxBuildSpliceFrame(unsigned char* buf, const unsigned char* header, const uint8_t* list, int outputs)
{
    outputs = Bound(outputs, 1024);
    std::memcpy(buf, header, 6);
    std::memcpy(buf + 6, list, size_t(outputs) * 4);
    buf[6 + 4 * outputs] = 0x00;
    return 6 + 4 * outputs + 1;
}
