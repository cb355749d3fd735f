#include "mxeventring.h"

#include "platform/mxfile.h"
#include "platform/mxos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace {

struct Loaded {
    std::vector<MxEvent> events;
    bool torn = false;  // the file ends without a newline
    size_t size = 0;
};

Loaded LoadFile(const std::string& path)
{
    Loaded l;
    std::string data;
    // A file above the largest half is none of ours: skipped whole.
    if (!MxFileReadAll(path.c_str(), &data, MxEventRing::kMaxBytes / 2 + 1)) return l;
    l.size = data.size();
    size_t start = 0;
    while (start < data.size()) {
        const size_t nl = data.find('\n', start);
        // A last record that lacks only its newline is whole: the newline written
        // before the next append would make it a line again.
        const size_t end = nl == std::string::npos ? data.size() : nl;
        l.torn = nl == std::string::npos;
        MxEvent e;
        if (MxEventRing::ParseRecord(data.substr(start, end - start), &e) &&
            (l.events.empty() || e.seq > l.events.back().seq))
            l.events.push_back(std::move(e));
        start = end + 1;
    }
    return l;
}

} // namespace

MxEventRing::MxEventRing(std::string dir, size_t bytes)
    : m_dir(std::move(dir)), m_bytes(std::min(kMaxBytes, std::max(kMinBytes, bytes)))
{
    if (!m_dir.empty() && m_dir.back() != '/') m_dir += '/';
}

MxEventRing::~MxEventRing()
{
    Close();
}

std::string MxEventRing::Path(int file) const
{
    return m_dir + (file == 0 ? "events0.log" : "events1.log");
}

std::string MxEventRing::Record(const MxEvent& e)
{
    std::string line = MxEventLine(e);
    char crc[16];
    std::snprintf(crc, sizeof crc, " %08x\n", unsigned(MxEventCrc(line.data(), line.size())));
    return line + crc;
}

bool MxEventRing::ParseRecord(const std::string& line, MxEvent* e)
{
    if (line.size() < 10 || line[line.size() - 9] != ' ') return false;
    const size_t len = line.size() - 9;
    unsigned crc = 0;
    for (size_t i = len + 1; i < line.size(); ++i) {
        const char c = line[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        crc = crc * 16 + unsigned(d);
    }
    if (crc != MxEventCrc(line.data(), len)) return false;
    return MxEventParse(line.substr(0, len), e);
}

std::vector<MxEvent> MxEventRing::Load()
{
    Close();
    Loaded f[2] = {LoadFile(Path(0)), LoadFile(Path(1))};
    // The read said so already of a file that is not a regular one.
    struct stat st;
    for (int i = 0; i < 2; ++i)
        if (MxOsStat(Path(i).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) m_saidNotRegular = true;
    const uint64_t last0 = f[0].events.empty() ? 0 : f[0].events.back().seq;
    const uint64_t last1 = f[1].events.empty() ? 0 : f[1].events.back().seq;
    m_current = last1 > last0 ? 1 : 0;
    const Loaded& older = f[1 - m_current];
    const Loaded& newer = f[m_current];
    std::vector<MxEvent> out;
    out.reserve(older.events.size() + newer.events.size());
    // The older file's records past the newer one's first cannot be (a damaged
    // file): numbers stay increasing.
    const uint64_t firstNewer = newer.events.empty() ? UINT64_MAX : newer.events.front().seq;
    for (const MxEvent& e : older.events)
        if (e.seq < firstNewer) out.push_back(e);
    out.insert(out.end(), newer.events.begin(), newer.events.end());
    m_size = newer.size;
    m_newline = newer.torn;
    return out;
}

bool MxEventRing::Open(int file, bool empty)
{
    Close();
    const std::string path = Path(file);
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    if (empty) flags |= O_TRUNC;
    struct stat st;
    // Refused before the open: a FIFO in the file's place would block nobody, but
    // O_TRUNC must not meet a device.
    if (MxOsStat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Said once: the writer tries again at its pace.
        if (!m_saidNotRegular) MxFileSayNotRegular(path.c_str());
        m_saidNotRegular = true;
        errno = EINVAL;
        return false;
    }
    const bool existed = MxOsStat(path.c_str(), &st) == 0;
    const int fd = MxOsOpen(path.c_str(), flags, 0644);
    if (fd < 0) return false;
    if (MxOsFstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        MxOsClose(fd);
        if (!m_saidNotRegular) MxFileSayNotRegular(path.c_str());
        m_saidNotRegular = true;
        errno = EINVAL;
        return false;
    }
    if (!existed) MxFileSyncDir(MxFileDir(path));
    m_fd = fd;
    m_current = file;
    m_size = size_t(st.st_size);
    if (empty) m_newline = false;
    return true;
}

void MxEventRing::Close()
{
    if (m_fd >= 0) MxOsClose(m_fd);
    m_fd = -1;
}

bool MxEventRing::Append(const std::string& records, size_t* landed)
{
    const size_t half = m_bytes / 2;
    size_t done = 0;
    if (landed) *landed = 0;
    while (done < records.size()) {
        if (m_fd < 0 && !Open(m_current, false)) return false;
        // As many whole records as fit in the current file; at least one in an
        // empty file.
        const size_t room = half > m_size ? half - m_size : 0;
        size_t end = done;
        for (;;) {
            const size_t nl = records.find('\n', end);
            const size_t next = nl == std::string::npos ? records.size() : nl + 1;
            if (next - done + (m_newline ? 1 : 0) > room && !(end == done && m_size == 0)) break;
            end = next;
            if (end >= records.size()) break;
        }
        if (end == done) {
            if (!Open(1 - m_current, true)) return false;
            continue;
        }
        std::string chunk;
        if (m_newline) chunk = "\n";
        chunk.append(records, done, end - done);
        if (MxOsWriteAll(m_fd, chunk.data(), chunk.size()) != 0 || MxOsFsync(m_fd) != 0) {
            // What the file holds now is unknown: open it again next time, and
            // start on a line of its own.
            Close();
            m_newline = true;
            return false;
        }
        ++m_flushes;
        m_newline = false;
        m_size += chunk.size();
        done = end;
        if (landed) *landed = done;
    }
    return true;
}
