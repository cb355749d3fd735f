#include "../core/qmxcomm.h"

// Placeholder until the frame protocol lands.
void QMxComm::MxUartProc0_EB90(unsigned char) {}
void QMxComm::MxUartProc1_EB90(unsigned char) {}
void QMxComm::UartProcEB90(FrameAssembler&, int, unsigned char) {}
