#pragma once
// One accepted TCP connection on the network thread's event loop, the same for every
// endpoint: a non-blocking socket, one read per wake-up handed to a handler, and
// output that goes out at once when the socket takes it and waits in a buffer when it
// does not, up to a cap.
//
// A connection that fails (the peer left, an error, output over the cap) is marked
// dead and reads and writes nothing more; its owner sees Dead() in Serviced() (or
// after a Send) and calls Retire(). The owner keeps its dead connections until then,
// so that a loop over them never meets a freed one.
#include "platform/mxeventloop.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class MxConnection final : public MxEventLoop::Watcher {
public:
    // What a protocol sees of its connection: bytes in, and a turn after each wake-up.
    class Handler {
    public:
        virtual ~Handler() = default;
        // The bytes of one read, in the order the peer sent them.
        virtual void Received(const char* data, size_t size) = 0;
        // After each wake-up's writing and reading, also when the connection died in it.
        virtual void Serviced() = 0;
    };

    static constexpr size_t kNoCap = SIZE_MAX;
    static constexpr size_t kReadBuffer = 64 * 1024;

    // Takes fd (non-blocking). Output waiting beyond cap bytes kills the connection.
    MxConnection(MxEventLoop& loop, int fd, size_t cap);
    ~MxConnection() override;
    MxConnection(const MxConnection&) = delete;
    MxConnection& operator=(const MxConnection&) = delete;

    // The handler is owned here and goes with the connection. Start watches for input;
    // false when the loop would not take the socket (then Retire it).
    void SetHandler(std::unique_ptr<Handler> handler) { m_handler = std::move(handler); }
    Handler* GetHandler() const { return m_handler.get(); }
    bool Start();

    int Fd() const { return m_fd; }
    bool Dead() const { return m_dead; }
    size_t Unsent() const { return m_out.size() - m_sent; }

    // Sends what the socket takes now, in one write while nothing waits before it (a
    // client may need a block in one segment), and keeps the rest.
    void Send(const char* data, size_t size);
    void Send(const std::string& s) { Send(s.data(), s.size()); }
    // Writes what waits, as far as the socket takes it.
    void Flush();
    // A connection that does not read leaves its input with the kernel (and its peer).
    void SetReading(bool on);
    void Kill() { m_dead = true; }
    // Closes the socket now and deletes this (and the handler) once the loop is done
    // with the events it already took.
    void Retire();

    void OnEvents(uint32_t events) override;

private:
    void ReadOnce();
    void Rewatch();
    void Close();

    MxEventLoop& m_loop;
    int m_fd;
    size_t m_cap;
    std::unique_ptr<Handler> m_handler;
    bool m_dead = false;
    bool m_reading = true;
    bool m_watched = false;
    bool m_retired = false;
    uint32_t m_interest = 0;
    std::string m_out;  // what the socket did not take yet, from m_sent on
    size_t m_sent = 0;
};
