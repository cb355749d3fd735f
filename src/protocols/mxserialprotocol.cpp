// The control ports' text protocol (interpreter on the shared block, one reply a
// command) and EB90 frames (relayed unchanged to the matrix board and acknowledged).
#include "mxserialprotocol.h"
#include "core/mxcounters.h"
#include "core/qmxcomm.h"
#include "platform/mxboardfacts.h"
#include "platform/mxos.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* const kTemperaturePath = MX_PATH_TEMPERATURE;
const unsigned char kAck[7] = {0xEB, 0x90, 0x00, 0x07, 0x00, 0x00, 0x00};

// The control ports' sources, as the event listener hears of them.
const MxSource& PortSource(int port)
{
    static const MxSource ports[2] = {{MxWayIn::Serial1, MX_PATH_CONTROL0}, {MxWayIn::Serial2, MX_PATH_CONTROL1}};
    return ports[port == 1 ? 1 : 0];
}

// A recall does not wait in the interpreter: the routing goes into the live map and
// the port holds its second (the pass loop) before the splice layout.
class PortTarget final : public MxCommandTarget {
public:
    PortTarget(QMxComm& comm, const MxSource& src) : m_comm(comm), m_src(src) {}
    int Ports() override { return MxPortCount(); }
    void OneToAll(unsigned short input) override { m_comm.MxCmdOneToAll(input, m_src); }
    void AllToAll() override { m_comm.MxCmdAllToAll(m_src); }
    void OneToSome(unsigned short input, unsigned short* outputs, int count) override
    {
        m_comm.MxCmdOneToSome(input, outputs, count, m_src);
    }
    int SaveScene(int n) override { return m_comm.SaveScene(n, m_src); }
    void LoadScene(int n) override
    {
        if (m_comm.MxRecallRoutes(n, m_src)) recalled = n;
    }
    void SetBeep(int on) override
    {
        MxShare(g_mxConfig->nBeep, int32_t(on));
        m_comm.SaveConfig(m_src);
    }
    int recalled = 0;

private:
    QMxComm& m_comm;
    const MxSource& m_src;
};

} // namespace

// Both assemblers get every byte, the text one first.
int MxSerialProtocol::Feed(int port, int fd, unsigned char b)
{
    const int scene = FeedText(port, fd, char(b));
    FeedFrame(port, fd, b);
    return scene;
}

int MxSerialProtocol::FeedText(int port, int fd, char c)
{
    int scene = 0;
    MxTextFeed(m_text[port].cmd, m_text[port].len, c, [&](char* cmd, unsigned short len) {
        PortTarget target(m_comm, PortSource(port));
        MxCountCommand(PortSource(port).way);
        const int result = g_mxConfig ? MxInterpretCommand(target, cmd, len) : MX_CMD_ERR;
        scene = target.recalled;
        if (scene == 0) WriteReply(fd, result);  // a recall is answered when its second is over
    });
    return scene;
}

// The acknowledgement follows the hand-over to the matrix port whatever that
// write returned: it says the frame was complete, not that the board took it.
void MxSerialProtocol::FeedFrame(int port, int fd, unsigned char b)
{
    Frame& f = m_frame[port];
    MxFrameFeed(f.cmd, f.size, f.len, b, [this, fd](unsigned char* frame, int len) {
        m_comm.MxWriteMatrix(frame, len);
        MxOsWrite(fd, kAck, sizeof kAck);
        MxOsFsync(fd);
    });
}

// Run on copies of the assemblers.
bool MxSerialProtocol::NextIsRecall(int port, const unsigned char* held, int len) const
{
    Text text = m_text[port];
    Frame frame = m_frame[port];
    bool frameDone = false;
    int scene = -1;
    for (int k = 0; k < len && scene < 0 && !frameDone; ++k) {
        MxTextFeed(text.cmd, text.len, char(held[k]),
                   [&scene](char* cmd, unsigned short n) { scene = MxRecallScene(cmd, n); });
        MxFrameFeed(frame.cmd, frame.size, frame.len, held[k], [&frameDone](unsigned char*, int) { frameDone = true; });
    }
    return scene > 0 && !frameDone;
}

void MxSerialProtocol::RecallOver(int, int fd)
{
    WriteReply(fd, MX_CMD_OK);
}

// One write and an fsync per reply, to the port the command came from.
void MxSerialProtocol::WriteReply(int fd, int result)
{
    char reply[MX_REPLY_MAX];
    int n;
    if (result == MX_CMD_TEMP) {
        unsigned char raw[17] = {0};
        char degrees[24] = "";
        if (m_comm.MxRead(kTemperaturePath, raw, 16) > 0)
            // 64 bits on every build: long is 32 bits on the board.
            std::snprintf(degrees, sizeof degrees, "%lld", std::strtoll((const char*)raw, nullptr, 10) / 1000);
        n = std::snprintf(reply, sizeof reply, "temp=%s.", degrees);
    } else {
        n = MxFormatReply(result, reply);
    }
    MxOsWrite(fd, reply, size_t(n));  // not retried: the controller asks again
    MxOsFsync(fd);
}
