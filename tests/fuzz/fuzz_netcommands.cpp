// One TCP read or UDP datagram cut into commands as the network endpoints do, each
// interpreted and answered. Pieces are never empty and never hold a separator.
#include "mxfuzzblock.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MxFuzzBlock(16);
    MxFuzzTarget target(16);
    std::vector<char> buf(data, data + size);
    buf.push_back('\0');
    MxNetCommands(buf.data(), int(size), [&target](char* cmd, int len) {
        MX_FUZZ_CHECK(len > 0);
        for (int k = 0; k < len; ++k) {
            const char c = cmd[k];
            MX_FUZZ_CHECK(c != '.' && c != '!' && c != '%' && c != '$' && c != '\r' && c != '\n');
            MX_FUZZ_CHECK(c < 'A' || c > 'Z');
        }
        if (len <= 0xFFFF) MxFuzzCommand(target, cmd, (unsigned short)len);
    });
    return 0;
}
