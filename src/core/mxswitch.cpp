// Switch commit: sends the live route map to the matrix board.
#include "qmxcomm.h"

#include <unistd.h>

int QMxComm::MxWriteMatrix(unsigned char* buf, int len)
{
    if (m_fdMatrix < 1) return m_fdMatrix;
    int n = int(write(m_fdMatrix, buf, size_t(len)));
    fsync(m_fdMatrix);
    return n;
}

// Placeholder until the commit state machine lands.
void QMxComm::MxDoSwitch() {}
