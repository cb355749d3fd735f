#pragma once
// Small helpers of the engine and store tests: files as bytes, the matrix port as
// read from the board's side, route maps, standard output while a store runs.
#include "core/mxconfig.h"
#include "mxretry.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QVector>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

inline QByteArray FileBytes(const std::string& path)
{
    QByteArray out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = MxReadRetry(fd, buf, sizeof buf)) > 0) out.append(buf, int(n));
    close(fd);
    return out;
}

inline bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

inline void PutFile(const std::string& path, const QByteArray& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fclose(f);
}

// Everything waiting on a non-blocking descriptor now.
inline QByteArray Drain(int fd)
{
    QByteArray out;
    char buf[65536];
    ssize_t n;
    while ((n = MxReadRetry(fd, buf, sizeof buf)) > 0) out.append(buf, int(n));
    return out;
}

// What the unit wrote on its end (unitFd) of a pseudo-terminal so far, read on the
// other end (fd). Bytes reach the other end a moment after the write (the kernel
// moves them on from a work queue), so a read at once may miss some: a marker
// written after them on the same end is read up to and dropped. A closed unit end
// (below 1) gets whatever is there.
inline QByteArray DrainThrough(int fd, int unitFd, int timeoutMs = 20000)
{
    static const QByteArray kMarker("\x02<end of the bytes under test>\x03");
    if (unitFd < 1 || MxWriteRetry(unitFd, kMarker.constData(), size_t(kMarker.size())) != kMarker.size())
        return Drain(fd);
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.endsWith(kMarker) && t.elapsed() < timeoutMs) {
        pollfd p = {fd, POLLIN, 0};
        if (MxPollRetry(&p, 1, 20) > 0) out += Drain(fd);
    }
    return out.endsWith(kMarker) ? out.left(out.size() - kMarker.size()) : out;
}

// Route entries as their little-endian bytes (scene files, the block).
inline QByteArray MapBytes(const QVector<uint16_t>& map)
{
    QByteArray out;
    for (uint16_t v : map) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    }
    return out;
}

inline void SetLiveMap(const QVector<uint16_t>& map)
{
    for (int j = 0; j < map.size(); ++j) MxRouteSet(j, map[j]);
}

// The route frame written the way the matrix board reads it: "F00C0000", the
// entries as %04X, CR LF.
inline QByteArray RouteFrameOf(const QVector<uint16_t>& map)
{
    QByteArray out("F00C0000");
    for (uint16_t v : map) out += QByteArray::number(v, 16).toUpper().rightJustified(4, '0');
    return out + "\r\n";
}

// Captures standard output (to a file, so any amount fits) while it lives.
class OutputCapture {
public:
    OutputCapture()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(1);
        if (m_file) dup2(fileno(m_file), 1);
    }
    ~OutputCapture() { Take(); }
    QByteArray Take()
    {
        if (m_saved < 0) return m_taken;
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
        if (m_file) {
            std::rewind(m_file);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0) m_taken.append(buf, int(n));
            std::fclose(m_file);
            m_file = nullptr;
        }
        return m_taken;
    }

private:
    FILE* m_file = nullptr;
    int m_saved = -1;
    QByteArray m_taken;
};
