// Bytes of a control port through the EB90 frame assembler. Every frame it hands
// on must be whole: sync bytes, its declared length within 5..4096, end byte 0x00.
#include "mxfuzzblock.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned char cmd[MX_FRAME_MAX];
    unsigned short held = 0;
    unsigned short declared = 0;
    for (size_t i = 0; i < size; ++i) {
        MxFrameFeed(cmd, held, declared, data[i], [](unsigned char* f, int len) {
            MX_FUZZ_CHECK(len >= MX_FRAME_MIN && len <= MX_FRAME_MAX);
            MX_FUZZ_CHECK(f[0] == 0xEB && f[1] == 0x90);
            MX_FUZZ_CHECK(((f[2] << 8) | f[3]) == len);
            MX_FUZZ_CHECK(f[len - 1] == 0x00);
        });
        MX_FUZZ_CHECK(held < MX_FRAME_MAX);
    }
    return 0;
}
