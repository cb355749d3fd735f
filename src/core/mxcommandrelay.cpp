#include "mxcommandrelay.h"
#include "mxqueue.h"
#include "platform/mxos.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <sys/msg.h>

namespace {

// What Stop puts on the queue to end the receive: a length no sender uses, so one
// left over (the thread had ended already) is dropped like any empty message.
constexpr long kStopType = 0x7FFF5354;
constexpr int32_t kStopLength = -1;

} // namespace

MxCommandRelay::MxCommandRelay(std::function<void(unsigned char*, int)> write, std::function<bool()> replyQueue)
    : m_write(std::move(write)), m_replyQueue(std::move(replyQueue))
{
}

MxCommandRelay::~MxCommandRelay()
{
    Stop();
}

void MxCommandRelay::Start(int queueId)
{
    if (m_thread.joinable()) return;
    m_queue = queueId;
    m_thread = std::thread([this] { Run(); });
    pthread_setname_np(m_thread.native_handle(), "mxqueue");
}

void MxCommandRelay::Stop()
{
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // A receive that waits ends with this message; a full queue holds messages, so
    // the thread comes round to the flag by itself; a removed queue ends it with an
    // error.
    const int q = m_queue;
    if (q >= 0) {
        MxQueueMessage msg = {};
        msg.type = kStopType;
        msg.length = kStopLength;
        (void)MxOsMsgsnd(q, &msg, MX_MSG_BODY, IPC_NOWAIT);
    }
    m_thread.join();
}

void MxCommandRelay::Run()
{
    MxQueueMessage msg;
    while (!m_stop) {
        const int q = m_queue;
        if (q < 0 || !m_replyQueue()) {
            if (!Pause()) break;
            if (q < 0) Reattach();
            continue;
        }
        const ssize_t r = MxOsMsgrcv(q, &msg, MX_MSG_BODY, 0, MSG_NOERROR);
        if (m_stop) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EIDRM || errno == EINVAL) {
                std::printf("message queue %d is gone\n", MX_MSG_KEY_COMMAND);
                std::fflush(stdout);
                m_queue = -1;
            } else if (!Pause()) {
                break;
            }
            continue;
        }
        int len = msg.length;
        if (len > MX_MSG_DATA) len = MX_MSG_DATA;
        // A message shorter than its length field carries only what arrived.
        if (len > int(r) - int(sizeof(int32_t))) len = int(r) - int(sizeof(int32_t));
        if (len > 0) m_write(msg.data, len);
    }
}

bool MxCommandRelay::Pause()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait_for(hold, std::chrono::seconds(1), [this] { return m_stop.load(); });
    return !m_stop;
}

void MxCommandRelay::Reattach()
{
    const int q = MxOsMsgget(MX_MSG_KEY_COMMAND, 0);
    if (q < 0) return;
    m_queue = q;
    std::printf("message queue %d attached again\n", MX_MSG_KEY_COMMAND);
    std::fflush(stdout);
}
