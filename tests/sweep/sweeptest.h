#pragma once
// Failures on demand in the running unit: the faults file under the board root and
// SIGUSR2 (platform/mxfaultsignal.h), and what the matrix port carried.
#include "mxtestunit.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <csignal>

class MxFaultHook {
public:
    explicit MxFaultHook(MxTestUnit& unit) : m_unit(unit) {}

    // Writes the faults file; the unit reads it at its start (MxTestUnit::Start).
    bool Write(const QByteArray& lines)
    {
        QDir().mkpath(QString::fromStdString(m_unit.Path("/tmp")));
        QFile f(QString::fromStdString(m_unit.Path("/tmp/faults")));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(lines) == lines.size();
    }

    // Disarms what was armed and arms lines (empty: nothing), waiting until the unit
    // said so. *report gets the unit's lines on the faults it disarmed.
    bool Arm(const QByteArray& lines, QByteArray* report = nullptr)
    {
        if (!Write(lines) || m_unit.Pid() <= 0) return false;
        const QByteArray said = "faults " + QByteArray::number(++m_signals) + ": ";
        ::kill(pid_t(m_unit.Pid()), SIGUSR2);
        QElapsedTimer t;
        t.start();
        int at = -1;
        while ((at = m_unit.Output().indexOf(said, m_from)) < 0 || m_unit.Output().indexOf('\n', at) < 0) {
            if (t.elapsed() > 20000 || !m_unit.Running()) return false;
            QTest::qWait(2);  // the unit's output comes through the event loop
        }
        const QByteArray out = m_unit.Output();
        const int end = out.indexOf('\n', at);
        m_said = out.mid(at, end - at);
        if (report) {
            report->clear();
            for (const QByteArray& line : out.mid(m_from, at - m_from).split('\n'))
                if (line.startsWith("fault ")) *report += line + '\n';
        }
        m_from = end + 1;
        return m_said.endsWith(" armed");
    }
    // The unit's line for the last Arm ("faults 3: 1 armed").
    QByteArray Said() const { return m_said; }
    // After a restart the unit counts its signals from 1 again.
    void Restarted()
    {
        m_signals = 0;
        m_from = 0;
    }

    // Seen and failed calls of the first fault in a report.
    static bool Counts(const QByteArray& report, int* seen, int* failed)
    {
        const int s = report.indexOf(": seen ");
        const int f = report.indexOf(", failed ");
        if (s < 0 || f < s) return false;
        *seen = report.mid(s + 7, f - s - 7).toInt();
        *failed = report.mid(f + 9, report.indexOf('\n', f) - f - 9).toInt();
        return true;
    }

private:
    MxTestUnit& m_unit;
    int m_signals = 0;
    int m_from = 0;
    QByteArray m_said;
};

// The map of the last whole route frame in what the matrix port carried (uint16 LE
// per output, as the scene files hold it); empty when there is none.
inline QByteArray MxLastFrameMap(const QByteArray& bytes, int ports)
{
    const int end = bytes.lastIndexOf("\r\n");
    if (end < 0) return QByteArray();
    const int start = bytes.lastIndexOf("F00C0000", end);
    if (start < 0 || end - start != 8 + 4 * ports) return QByteArray();
    QByteArray map;
    for (int j = 0; j < ports; ++j) {
        bool ok = false;
        const uint v = bytes.mid(start + 8 + 4 * j, 4).toUInt(&ok, 16);
        if (!ok) return QByteArray();
        map += char(v & 0xFF);
        map += char(v >> 8);
    }
    return map;
}
