// The serial text protocol of the two control ports: per-port assembler, the
// interpreter on the shared block, and the replies.
#include "core/qmxcomm.h"
#include "mxcommand.h"
#include "platform/mxboardfacts.h"
#include "platform/mxos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kTemperaturePath = MX_PATH_TEMPERATURE;

// Commands act on the live map through the routing operations and on the stores,
// as src's.
class CommTarget : public MxCommandTarget {
public:
    CommTarget(QMxComm* comm, const MxSource& src) : m_comm(comm), m_src(src) {}
    int Ports() override { return MxPortCount(); }
    void OneToAll(unsigned short input) override { m_comm->MxCmdOneToAll(input, m_src); }
    void AllToAll() override { m_comm->MxCmdAllToAll(m_src); }
    void OneToSome(unsigned short input, unsigned short* outputs, int count) override
    {
        m_comm->MxCmdOneToSome(input, outputs, count, m_src);
    }
    void SaveScene(int n) override { m_comm->SaveScene(n, m_src); }
    void LoadScene(int n) override { m_comm->LoadScene(n, m_src); }
    void SetBeep(int on) override
    {
        MxShare(g_mxConfig->nBeep, int32_t(on));
        m_comm->SaveConfig(m_src);
    }

protected:
    QMxComm* m_comm;
    const MxSource& m_src;
};

// On a control port a recall does not wait in the interpreter: the routing goes into
// the live map and the port holds its second (qmxcomm.cpp) before the splice layout.
class NetTarget final : public CommTarget {
public:
    NetTarget(QMxComm* comm, const MxSource& src, int* recalled) : CommTarget(comm, src), m_recalled(recalled) {}
    void LoadScene(int n) override
    {
        if (m_comm->MxRecallRoutes(n, m_src)) *m_recalled = n;
    }

private:
    int* m_recalled;
};

// The control ports' sources, as the event log names them.
const MxSource& PortSource(int port)
{
    static const MxSource ports[2] = {{MxWayIn::Serial1, MX_PATH_CONTROL0}, {MxWayIn::Serial2, MX_PATH_CONTROL1}};
    return ports[port == 1 ? 1 : 0];
}

} // namespace

int QMxComm::MxOnUartCommand(char* cmd, unsigned short len)
{
    if (!g_mxConfig) return MX_CMD_ERR;
    CommTarget target(this, MxThreadSource());
    return MxInterpretCommand(target, cmd, len);
}

int QMxComm::MxOnCommandNoWait(char* cmd, unsigned short len, int* recalled, const MxSource& src)
{
    *recalled = 0;
    if (!g_mxConfig) return MX_CMD_ERR;
    NetTarget target(this, src, recalled);
    return MxInterpretCommand(target, cmd, len);
}

void QMxComm::MxUartProc0(char c)
{
    UartProc(0, m_text[0], m_fdCtl0, c);
}

void QMxComm::MxUartProc1(char c)
{
    UartProc(1, m_text[1], m_fdCtl1, c);
}

// A recall is answered when its second is over (FinishRecall).
void QMxComm::UartProc(int port, TextAssembler& a, int fd, char c)
{
    MxTextFeed(a.cmd, a.len, c, [this, port, fd](char* cmd, unsigned short len) {
        int scene = 0;
        const int result = MxOnCommandNoWait(cmd, len, &scene, PortSource(port));
        if (scene > 0) {
            m_recall[port].scene = scene;
            m_recall[port].due = GetTickCount() + 1000;
            return;
        }
        WriteReply(fd, result);
    });
}

// One write and an fsync per reply, to the port the command came from.
void QMxComm::WriteReply(int fd, int result)
{
    char reply[MX_REPLY_MAX];
    int n;
    if (result == MX_CMD_TEMP) {
        unsigned char raw[17] = {0};
        char degrees[24] = "";
        if (MxRead(kTemperaturePath, raw, 16) > 0)
            // 64 bits on every build: long is 32 bits on the board.
            std::snprintf(degrees, sizeof degrees, "%lld", std::strtoll((const char*)raw, nullptr, 10) / 1000);
        n = std::snprintf(reply, sizeof reply, "temp=%s.", degrees);
    } else {
        n = MxFormatReply(result, reply);
    }
    MxOsWrite(fd, reply, size_t(n));  // not retried: the controller asks again
    MxOsFsync(fd);
}
