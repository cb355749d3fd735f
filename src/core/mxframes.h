#pragma once
// The two frames the commit sends to the matrix board.
//  Route frame: "F00C0000", four upper-case hex digits per output (the 0-based
//    input, FFFF for none), CR LF.
//  Splice frame: EB 90, total length 4*N+7 big-endian, 00 31, the splice list
//    (4 bytes per output), 00.
#include <cstdint>

constexpr int MX_ROUTE_FRAME_BUFFER = 4096;
// What the route frame buffer holds: 8 header bytes, 4 per output, CR LF.
constexpr int MX_ROUTE_FRAME_OUTPUTS_MAX = (MX_ROUTE_FRAME_BUFFER - 10) / 4;
constexpr int MX_SPLICE_FRAME_MAX = 6 + 4 * 1024 + 1;

inline int MxRouteFrameLength(int outputs) { return 8 + 4 * outputs + 2; }
inline int MxSpliceFrameLength(int outputs) { return 4 * outputs + 7; }

// Builds the route frame of map[0..outputs-1] into buf (MX_ROUTE_FRAME_BUFFER bytes);
// outputs is bounded to 0..MX_ROUTE_FRAME_OUTPUTS_MAX. Returns the frame length.
int MxBuildRouteFrame(char* buf, const uint16_t* map, int outputs);

// Builds the splice frame from the 6-byte header and outputs*4 list bytes into buf
// (MX_SPLICE_FRAME_MAX bytes); outputs is bounded to 0..1024. Returns the length.
int MxBuildSpliceFrame(unsigned char* buf, const unsigned char* header, const uint8_t* list, int outputs);
