#pragma once
// The event log on flash: two files in the data folder, "events0.log" and
// "events1.log", each at most half the ring's size. Records are appended to one;
// when the next would not fit, the other is emptied and becomes the one appended
// to, so the ring always holds the newest records, in between half its size and
// its size. Each record is its line, a space, the CRC-32 of the line in 8 hex
// digits and a newline; a power cut can tear only the last record being written,
// and a torn or damaged record is skipped on load (a newline is written before the
// next append so it stays a line of its own). Not thread-safe: one writer.

#include "mxevent.h"

#include <cstddef>
#include <string>
#include <vector>

class MxEventRing {
public:
    static constexpr size_t kMinBytes = 16 * 1024;
    static constexpr size_t kMaxBytes = 16 * 1024 * 1024;
    static constexpr size_t kDefaultBytes = 256 * 1024;

    // dir: the folder as the process opens it (already under the board root).
    MxEventRing(std::string dir, size_t bytes);
    ~MxEventRing();
    MxEventRing(const MxEventRing&) = delete;
    MxEventRing& operator=(const MxEventRing&) = delete;

    // The whole records of both files, oldest first, and the file to append to.
    std::vector<MxEvent> Load();
    // Appends records (Record's bytes, one after another): each file written in one
    // write and flushed to the device. False when a write or flush failed; the
    // records that did not land are left to the caller to try again.
    bool Append(const std::string& records, size_t* landed = nullptr);
    // Flushes done by Append since the start (each file write is one).
    uint64_t Flushes() const { return m_flushes; }

    static std::string Record(const MxEvent& e);
    // One line of a file (without its newline).
    static bool ParseRecord(const std::string& line, MxEvent* e);
    std::string Path(int file) const;
    size_t Bytes() const { return m_bytes; }

private:
    bool Open(int file, bool empty);
    void Close();

    std::string m_dir;
    size_t m_bytes;
    int m_current = 0;
    int m_fd = -1;
    size_t m_size = 0;          // bytes in the current file
    bool m_newline = false;     // the current file ends in a torn record
    bool m_saidNotRegular = false;
    uint64_t m_flushes = 0;
};
