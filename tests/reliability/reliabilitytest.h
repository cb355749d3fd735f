#pragma once
// Helpers of the reliability tests: ask the running unit something on any way in
// and check the answer, snapshot what it stores, watch its memory and descriptors.
#include "../protocols/mxwire.h"
#include "mxtestunit.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QThread>
#include <cctype>
#include <cstring>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// Sends cmd and reads until as many bytes as expect arrived (or the time is up).
inline QByteArray MxAsk(MxWire& w, const QByteArray& cmd, int replyBytes, int timeoutMs = 5000)
{
    w.Send(cmd);
    return w.Read(replyBytes, timeoutMs);
}

// Takes off a control port whatever it still had to answer (an attack's replies):
// reads until the reply to a temperature query sent after them, which no other
// command's reply looks like. Returns what was read.
inline QByteArray MxSerialCaughtUp(MxWire& w, int timeoutMs = 20000)
{
    w.Send("\rtemp.");  // the carriage return ends a command an attack left half-sent
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        got += w.Read(1, 20);
        const int at = got.lastIndexOf("temp=");
        if (at >= 0 && got.indexOf('.', at) > at) break;
    }
    return got;
}

// The unit answers a route and a query correctly on every way in: control ports,
// TCP and one UDP port. Input 2 ends on outputs 1 and 2 only when all of them work
// (any port count from 2 up).
// Returns an empty text or what went wrong.
inline QByteArray MxAnswersEverywhere(MxTestUnit& unit, bool serial = true, int udpPort = 4005)
{
    QList<MxWire::Kind> kinds{MxWire::Tcp, MxWire::Udp};
    if (serial) kinds << MxWire::Control0 << MxWire::Control1;
    for (MxWire::Kind k : kinds) {
        MxWire w(unit, k, udpPort);
        if (!w.ok()) return QByteArray("no ") + MxWire::Name(k);
        // A new connection or socket holds nothing old; a control port may.
        if (w.serial()) MxSerialCaughtUp(w);
        const QByteArray ok = MxAsk(w, "0all.2x1&2.", 6);
        if (ok != "OK.OK.") return QByteArray(MxWire::Name(k)) + " route: " + ok.toHex();
        const QByteArray q = MxAsk(w, "2?.", 6);
        if (q != "2x1&2.") return QByteArray(MxWire::Name(k)) + " query: " + q.toHex();
    }
    return QByteArray();
}

// Every regular file under the stores' folders, by path relative to the root.
inline QMap<QString, QByteArray> MxStoredFiles(const std::string& root)
{
    QMap<QString, QByteArray> files;
    const QString base = QString::fromStdString(root);
    for (const char* dir : {"/home/app", "/etc", "/home/www"}) {
        QDirIterator it(base + dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) files[path.mid(base.size())] = f.readAll();
        }
    }
    return files;
}

inline std::string MxStorePathFor(const char* format, int n)
{
    return QString::asprintf(format, n).toStdString();
}

inline QByteArray MxFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Resident memory of a process in KiB, and its open descriptors.
inline long MxRssKb(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

inline int MxFdCount(qint64 pid)
{
    return int(QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Connections the unit still holds on its TCP port: its ends of them, in any state
// but listening, as /proc/net/tcp of the test's network namespace lists them.
inline int MxUnitConnections(int port)
{
    QFile f("/proc/net/tcp");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 3 && cols[1].endsWith(local) && cols[3] != "0A") ++n;  // 0A: listening
    }
    return n;
}

// A deterministic byte source for the hostile inputs (no test depends on the clock).
class MxBytes {
public:
    explicit MxBytes(uint32_t seed) : m_s(seed ? seed : 1) {}
    uint32_t Next()
    {
        m_s ^= m_s << 13;
        m_s ^= m_s >> 17;
        m_s ^= m_s << 5;
        return m_s;
    }
    // n random bytes; with inert true, none that any command is made of (letters,
    // digits, signs and separators), so nothing stored may change.
    QByteArray Random(int n, bool inert)
    {
        QByteArray b;
        b.reserve(n);
        while (b.size() < n) {
            char c = char(Next() & 0xFF);
            if (inert && ((uchar(c) < 0x80 && std::isalnum(uchar(c))) || (c && std::strchr("+-&,*?>", c))))
                continue;
            b.append(c);
        }
        return b;
    }

private:
    uint32_t m_s;
};
