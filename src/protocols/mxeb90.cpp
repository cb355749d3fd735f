// EB90 frames on the two control ports: assembled by length, relayed unchanged to
// the matrix board and acknowledged on the port they came from.
#include "core/qmxcomm.h"
#include "mxcommand.h"
#include "platform/mxos.h"

namespace {

const unsigned char kAck[7] = {0xEB, 0x90, 0x00, 0x07, 0x00, 0x00, 0x00};

} // namespace

void QMxComm::MxUartProc0_EB90(unsigned char c)
{
    UartProcEB90(m_frame[0], m_fdCtl0, c);
}

void QMxComm::MxUartProc1_EB90(unsigned char c)
{
    UartProcEB90(m_frame[1], m_fdCtl1, c);
}

// The acknowledgement follows the hand-over to the matrix port whatever that
// write returned: it says the frame was complete, not that the board took it.
void QMxComm::UartProcEB90(FrameAssembler& a, int fd, unsigned char c)
{
    MxFrameFeed(a.cmd, a.size, a.len, c, [this, fd](unsigned char* frame, int len) {
        MxWriteMatrix(frame, len);
        MxOsWrite(fd, kAck, sizeof kAck);
        MxOsFsync(fd);
    });
}
