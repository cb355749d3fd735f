// The shared state block and the two message queues.
#include "qmxcomm.h"
#include "platform/mxos.h"

#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

void* QMxComm::MxShmCreate()
{
    m_nShmId = MxOsShmget(MX_SHM_KEY, m_nShmSize, IPC_CREAT | 0666);
    if (m_nShmId >= 0) {
        void* p = MxOsShmat(m_nShmId, nullptr, 0);
        if (p != (void*)-1) {
            // IPC_CREAT also returns a segment that already exists, so the block is cleared of
            // what an earlier run left in it. Calling this while other processes use the block
            // would wipe their state.
            std::memset(p, 0, m_nShmSize);
            m_pShm = p;
        }
    }
    m_nCommandQueue = MxOsMsgget(MX_MSG_KEY_COMMAND, IPC_CREAT | 0666);
    m_nReplyQueue = MxOsMsgget(MX_MSG_KEY_REPLY, IPC_CREAT | 0666);
    return m_pShm;
}

void* QMxComm::MxShmOpen()
{
    // Size 0 without IPC_CREAT finds only an existing segment, and its contents are left alone.
    // The result is null when there is none.
    m_nShmId = MxOsShmget(MX_SHM_KEY, 0, 0);
    if (m_nShmId >= 0) {
        void* p = MxOsShmat(m_nShmId, nullptr, 0);
        if (p != (void*)-1) m_pShm = p;
    }
    m_nCommandQueue = MxOsMsgget(MX_MSG_KEY_COMMAND, 0);
    m_nReplyQueue = MxOsMsgget(MX_MSG_KEY_REPLY, 0);
    return m_pShm;
}

int QMxComm::MxShmClose()
{
    if (!m_pShm) return -1;
    // Nothing may reach the block through the global once it is detached.
    if (g_mxConfig == m_pShm) g_mxConfig = nullptr;
    int r = MxOsShmdt(m_pShm);
    m_pShm = nullptr;
    return r;
}

int QMxComm::MxShmRemove()
{
    // The segment itself lives on until its last user detaches; the queues are gone at once.
    int r = m_nShmId >= 0 ? MxOsShmctl(m_nShmId, IPC_RMID, nullptr) : -1;
    if (m_nCommandQueue >= 0) MxOsMsgctl(m_nCommandQueue, IPC_RMID, nullptr);
    if (m_nReplyQueue >= 0) MxOsMsgctl(m_nReplyQueue, IPC_RMID, nullptr);
    return r;
}

void QMxComm::ReattachQueues()
{
    auto check = [](int& id, int key) {
        struct msqid_ds ds;
        if (id >= 0 && MxOsMsgctl(id, IPC_STAT, &ds) == 0) return;
        const int again = MxOsMsgget(key, 0);
        // With id 5 removed and no queue to be found, the first call prints "is gone" and keeps
        // -1; the next finds -1 again and returns here without printing.
        if (again == id) return;
        if (again >= 0) std::printf("message queue %d attached again\n", key);
        else std::printf("message queue %d is gone\n", key);
        std::fflush(stdout);
        id = again;
    };
    int reply = m_nReplyQueue;
    check(reply, MX_MSG_KEY_REPLY);
    m_nReplyQueue = reply;
}
