// Bytes of a control port through the serial text assembler, one at a time, each
// finished command interpreted and answered.
#include "mxfuzzblock.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MxFuzzBlock(16);
    MxFuzzTarget target(16);
    static char cmd[MX_CMD_MAX];
    unsigned short len = 0;
    for (size_t i = 0; i < size; ++i) {
        MxTextFeed(cmd, len, char(data[i]), [&target](char* c, unsigned short n) {
            MX_FUZZ_CHECK(n < MX_CMD_MAX);
            for (unsigned short k = 0; k < n; ++k) MX_FUZZ_CHECK(c[k] < 'A' || c[k] > 'Z');
            MxFuzzCommand(target, c, n);
        });
        MX_FUZZ_CHECK(len < MX_CMD_MAX);
    }
    return 0;
}
