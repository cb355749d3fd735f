#pragma once
// What the fuzz targets share: a shared block on the heap (g_mxConfig) and a
// command target that checks every effect the interpreter asks for instead of
// carrying it out. A check that fails aborts, which libFuzzer reports as a crash.
#include "core/mxconfig.h"
#include "protocols/mxcommand.h"

#include <cstdio>
#include <cstdlib>

#define MX_FUZZ_CHECK(cond)                                                    \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

inline MxConfig* MxFuzzBlock(int ports)
{
    static MxConfig* block = new MxConfig();
    g_mxConfig = block;
    block->nPort = ports;
    block->nScene = 40;
    return block;
}

class MxFuzzTarget final : public MxCommandTarget {
public:
    explicit MxFuzzTarget(int ports) : m_ports(ports) {}
    int Ports() override { return m_ports; }
    void OneToAll(unsigned short input) override
    {
        CheckInput(input);
        for (int o = 0; o < m_ports; ++o) MxRouteSet(o, input);
    }
    void AllToAll() override
    {
        for (int o = 0; o < m_ports; ++o) MxRouteSet(o, uint16_t(o));
    }
    void OneToSome(unsigned short input, unsigned short* outputs, int count) override
    {
        CheckInput(input);
        MX_FUZZ_CHECK(count >= 1 && count < MX_CMD_MAX);
        for (int i = 0; i < count; ++i) {
            MX_FUZZ_CHECK(outputs[i] < m_ports);
            MxRouteSet(outputs[i], input);
        }
    }
    int SaveScene(int n) override
    {
        MX_FUZZ_CHECK(n >= 0 && n <= 0xFFFF);
        return 0;
    }
    void LoadScene(int n) override { MX_FUZZ_CHECK(n >= 0 && n <= 0xFFFF); }
    void SetBeep(int on) override { MX_FUZZ_CHECK(on == 0 || on == 1); }

private:
    void CheckInput(unsigned short input) { MX_FUZZ_CHECK(input == MX_ROUTE_NONE || input < m_ports); }
    int m_ports;
};

// Interprets one command and builds its reply as a network endpoint would,
// checking the reply's shape.
inline int MxFuzzCommand(MxFuzzTarget& target, char* cmd, unsigned short len)
{
    MX_FUZZ_CHECK(cmd[len] == '\0');
    int result = MxInterpretCommand(target, cmd, len);
    MX_FUZZ_CHECK(result == MX_CMD_OK || result == MX_CMD_ERR || result == MX_CMD_TEMP ||
                  (result >= 1 && result <= target.Ports()));
    char reply[MX_REPLY_MAX];
    int n = MxFormatReply(result == MX_CMD_TEMP ? MX_CMD_ERR : result, reply);
    MX_FUZZ_CHECK(n >= 3 && n < MX_REPLY_MAX && reply[n - 1] == '.');
    return result;
}
