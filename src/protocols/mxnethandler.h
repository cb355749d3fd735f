#pragma once
// One TCP read or one UDP datagram, handled by itself: data that begins with 0xEB
// 0x90 is relayed whole to the matrix port and echoed when the port took all of
// it; anything else is cut into text commands, each answered in order ("temp" is
// answered "ERR." here: only the serial ports report the temperature).
#include "../core/qmxcomm.h"
#include "mxcommand.h"

// d[size] must be writable; d is modified in place.
template <class Send>
inline void MxNetHandle(char* d, int size, Send&& send)
{
    if (size >= 2 && (unsigned char)d[0] == 0xEB && (unsigned char)d[1] == 0x90) {
        if (g_mxComm->MxWriteMatrix(reinterpret_cast<unsigned char*>(d), size) == size) send(d, size);
        return;
    }
    MxNetCommands(d, size, [&send](char* cmd, int len) {
        char reply[MX_REPLY_MAX];
        // A command too long to be counted in 16 bits cannot be passed whole.
        int result = len > 0xFFFF ? MX_CMD_ERR : g_mxComm->MxOnUartCommand(cmd, (unsigned short)len);
        send(reply, MxFormatReply(result == MX_CMD_TEMP ? MX_CMD_ERR : result, reply));
    });
}
