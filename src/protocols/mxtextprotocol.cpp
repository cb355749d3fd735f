#include "../core/qmxcomm.h"

// Placeholder until the text protocol lands.
void QMxComm::MxUartProc0(char) {}
void QMxComm::MxUartProc1(char) {}
void QMxComm::UartProc(TextAssembler&, int, char) {}
void QMxComm::WriteReply(int, int) {}
int QMxComm::MxOnUartCommand(char*, unsigned short) { return -1; }
