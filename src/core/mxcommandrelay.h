#pragma once
// Carries the command queue to the matrix port on a thread of its own that waits in
// a blocking receive: a message goes out as soon as it arrives, and a quiet queue
// costs nothing. (Looked at without waiting on every pass, it cost a system call a
// hundred times a second; a queue has no descriptor the pass could wait on.)

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class MxCommandRelay {
public:
    // write gets each message's data (1 to 512 bytes), from the relay's thread.
    // replyQueue tells whether the reply queue is there: without it no queue work is
    // done, and messages wait in the command queue.
    MxCommandRelay(std::function<void(unsigned char*, int)> write, std::function<bool()> replyQueue);
    ~MxCommandRelay();

    // Starts receiving from the queue with this id (-1: attached by key when it
    // appears). Once.
    void Start(int queueId);
    // Ends the thread and waits for it: a message being written is written whole.
    void Stop();
    // The queue received from (attached again after another process made it anew).
    int Queue() const { return m_queue; }

private:
    void Run();
    // Waits up to a second or until Stop; false when stopping.
    bool Pause();
    // The queue by its key again after it went; said in a line when that changes.
    void Reattach();

    std::function<void(unsigned char*, int)> m_write;
    std::function<bool()> m_replyQueue;
    std::atomic<int> m_queue{-1};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
};
