#pragma once
// Test fixtures.
//  MxTestUnit: the real mxswitch binary started in a fresh simulated board root, with
//    the shared block attached from the test process as another process would.
//  MxTestComm: a QMxComm owner made inside the test process under a board root, for
//    tests of the operations themselves (real files, real pseudo-terminals).
// Both need the test's own IPC namespace (mx_add_test(... NAMESPACE)).

#include "core/mxconfig.h"
#include "mxsimroot.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <memory>

class MxSerialProtocol;
class QMxComm;

// Reads from fd until pattern shows up in what was read or timeoutMs passes.
// Returns everything read.
QByteArray MxReadUntil(int fd, const QByteArray& pattern, int timeoutMs);
// Reads whatever arrives on fd within timeoutMs (waits the full time).
QByteArray MxReadFor(int fd, int timeoutMs);
// Reads until at least n bytes arrived or timeoutMs passed.
QByteArray MxReadBytes(int fd, int n, int timeoutMs);
void MxWriteAll(int fd, const QByteArray& bytes);
// Writes an INI file from "section/key=value" lines.
void MxWriteIni(const std::string& path, const QStringList& keyValues);

class MxTestUnit {
public:
    MxTestUnit();
    ~MxTestUnit();

    MxSimRoot& Board() { return m_board; }
    std::string Path(const char* abs) const { return m_board.Path(abs); }

    // setup.ini lines ("system/port=16") written before the start.
    void SetSetup(const QStringList& keyValues);
    // Starts mxswitch (extra environment "K=V" entries allowed) and waits until the
    // shared block exists and the first pass ran. False on failure.
    bool Start(const QStringList& extraEnv = {});
    // SIGTERM and wait; returns the exit code (-1 if it had to be killed).
    int Stop();
    // Stops and starts again in the same board root, attaching the new block.
    bool Restart(const QStringList& extraEnv = {});
    bool Running() const { return m_proc.state() == QProcess::Running; }
    qint64 Pid() const { return m_proc.processId(); }

    MxConfig* Block() { return m_block; }
    // Everything the unit printed so far (stdout and stderr merged).
    QByteArray Output();

    int Matrix() const { return m_board.Master(MxSimRoot::Matrix); }
    int Control(int i) const { return m_board.Master(i == 0 ? MxSimRoot::Control0 : MxSimRoot::Control1); }

private:
    MxSimRoot m_board;
    QProcess m_proc;
    QByteArray m_output;
    MxConfig* m_block = nullptr;
};

class MxTestComm {
public:
    // Makes a board root and, when start is true, the owner QMxComm in this process
    // (g_mxComm and g_mxConfig set). Pre-populate files with Prepare first.
    MxTestComm();
    ~MxTestComm();
    MxSimRoot& Board() { return m_board; }
    std::string Path(const char* abs) const { return m_board.Path(abs); }
    QMxComm* Start(bool runThread = false);
    QMxComm* Comm() { return m_comm.get(); }

private:
    MxSimRoot m_board;
    std::unique_ptr<QMxComm> m_comm;
    std::unique_ptr<MxSerialProtocol> m_serial;  // the control ports' commands
};
