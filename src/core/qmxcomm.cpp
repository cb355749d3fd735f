// Construction, the 10 ms pass loop and the queue relay.
#include "qmxcomm.h"
#include "mxqueue.h"
#include "../platform/mxboardroot.h"

#include <QDateTime>
#include <QDebug>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/msg.h>
#include <unistd.h>

QMxComm* g_mxComm = nullptr;
MxConfig* g_mxConfig = nullptr;

QMxComm::SwitchState::SwitchState()
{
    std::memset(old_map, 0, sizeof old_map);
    std::memset(new_map, 0, sizeof new_map);
    old_map[0] = MX_ROUTE_NONE;
    new_map[0] = MX_ROUTE_NONE;
}

QMxComm::QMxComm(bool owner) : m_bOwner(owner)
{
    m_fdGpio = open(MxBoardPath("/dev/gpiodev").c_str(), O_RDWR | O_APPEND);

    void* block = owner ? MxShmCreate() : MxShmOpen();
    if (!block) {
        qDebug("shm error");
        return;
    }
    g_mxConfig = static_cast<MxConfig*>(block);
    if (!owner) return;

    LoadConfig();
    MxSetBacklight(g_mxConfig->nBacklight + 1);
    LoadCaption();
    LoadScene();
    m_fdMatrix = MxUartOpen("/dev/ttymxc2", 115200);

    if (g_mxConfig->nBaudrate == -1) return;
    m_fdCtl0 = MxUartOpen("/dev/ttymxc3", g_mxConfig->nBaudrate);
    m_fdCtl1 = MxUartOpen("/dev/ttymxc4", g_mxConfig->nBaudrate);
}

QMxComm::~QMxComm()
{
    m_bStop = true;
    msleep(50);
    wait();
    MxShmClose();
    if (m_bOwner) MxShmRemove();
    if (g_mxComm == this) g_mxComm = nullptr;
}

void QMxComm::run()
{
    const qint64 startSecs = QDateTime::currentSecsSinceEpoch();
    int passCounter = 0;
    while (!m_bStop) {
        msleep(10);
        RunPass(startSecs, passCounter);
    }
}

void QMxComm::RunPass(qint64 startSecs, int& passCounter)
{
    if (!g_mxConfig) return;
    if (passCounter <= 99) {
        if (++passCounter == 50)
            g_mxConfig->nUptime = uint32_t(QDateTime::currentSecsSinceEpoch() - startSecs);
    } else {
        passCounter = 0;
    }
    if (g_mxConfig->nBaudrate != -1) PollControlPorts();
    MxDoSwitch();
    if (m_nReplyQueue >= 0) RelayQueues();
}

void QMxComm::PollControlPorts()
{
    unsigned char buf[4096];
    ssize_t n = m_fdCtl0 >= 0 ? read(m_fdCtl0, buf, sizeof buf) : -1;
    for (ssize_t i = 0; i < n; ++i) {
        MxUartProc0(char(buf[i]));
        MxUartProc0_EB90(buf[i]);
    }
    n = m_fdCtl1 >= 0 ? read(m_fdCtl1, buf, sizeof buf) : -1;
    for (ssize_t i = 0; i < n; ++i) {
        MxUartProc1(char(buf[i]));
        MxUartProc1_EB90(buf[i]);
    }
}

void QMxComm::RelayQueues()
{
    MxQueueMessage msg;
    for (;;) {
        ssize_t r = msgrcv(m_nCommandQueue, &msg, MX_MSG_BODY, 0, IPC_NOWAIT | MSG_NOERROR);
        if (r < 0) break;
        int len = msg.length;
        if (len > MX_MSG_DATA) len = MX_MSG_DATA;
        // A message shorter than its length field carries only what arrived.
        if (len > int(r) - int(sizeof(int32_t))) len = int(r) - int(sizeof(int32_t));
        if (len > 0) MxWriteMatrix(msg.data, len);
    }
    if (m_fdMatrix < 0) return;
    for (;;) {
        ssize_t n = read(m_fdMatrix, msg.data, MX_MSG_DATA);
        if (n <= 0) break;
        msg.type = 1;
        msg.length = int32_t(n);
        msgsnd(m_nReplyQueue, &msg, MX_MSG_BODY, IPC_NOWAIT);
    }
}
