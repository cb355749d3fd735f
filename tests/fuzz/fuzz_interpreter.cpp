// One command straight into the interpreter. The first byte picks nPort (2..160),
// the rest is the command, already lower case as the assemblers hand it over.
#include "mxfuzzblock.h"

#include <cctype>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int ports = 2 + data[0] % 159;
    MxFuzzBlock(ports);
    MxFuzzTarget target(ports);
    std::vector<char> cmd(data + 1, data + size);
    for (char& c : cmd) c = char(std::tolower((unsigned char)c));
    if (cmd.size() > 0xFFFF) cmd.resize(0xFFFF);
    cmd.push_back('\0');
    MxFuzzCommand(target, cmd.data(), (unsigned short)(cmd.size() - 1));
    return 0;
}
