/*
 * Runs the switch for tests under a temporary board root, either as a child process or as objects
 * inside the test process, with time-limited reads and writes on descriptors. MxTestUnit::Start
 * launches the binary, then loops until the shared block is attached and the collected output
 * shows its start mark. That output is kept until Restart, so Start and the tests search the same
 * growing text. Both fixtures take the running side down before they delete the directory.
 */
#include "mxtestunit.h"
#include "mxretry.h"
#include "platform/mxclock.h"
#include "platform/mxfault.h"

#include "core/qmxcomm.h"
#include "protocols/mxserialprotocol.h"
#include "platform/mxboardroot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/shm.h>
#include <unistd.h>

QByteArray MxReadUntil(int fd, const QByteArray& pattern, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        struct pollfd p = {fd, POLLIN, 0};
        const qint64 left = timeoutMs - t.elapsed();
        // Slices of at most 20 ms keep Qt events running between reads; with 7 ms left the poll
        // waits 7.
        if (MxPollRetry(&p, 1, int(qBound<qint64>(0, left, 20))) > 0 && (p.revents & POLLIN)) {
            char buf[65536];
            ssize_t n = MxReadRetry(fd, buf, sizeof buf);
            if (n > 0) {
                // Only where the pattern may newly end: a long stream is not searched again.
                const int from = qMax(0, got.size() - pattern.size() + 1);
                got.append(buf, int(n));
                // With 10 bytes held before the read and a 4-byte pattern, from is 7, the first
                // place where a match could end in the new bytes.
                if (!pattern.isEmpty() && got.indexOf(pattern, from) >= 0) break;
            }
        }
        QCoreApplication::processEvents();
    }
    return got;
}

QByteArray MxReadFor(int fd, int timeoutMs)
{
    // An empty pattern switches the match test off, so only the time ends the loop.
    return MxReadUntil(fd, QByteArray(), timeoutMs);
}

// Unlike MxReadUntil this processes no Qt events while it waits.
QByteArray MxReadBytes(int fd, int n, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < n && t.elapsed() < timeoutMs) {
        struct pollfd p = {fd, POLLIN, 0};
        if (MxPollRetry(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buf[65536];
            // Capped at what is missing: with n = 6 and 4 bytes got, at most 2 are read and later
            // bytes stay queued for the next call.
            ssize_t r = MxReadRetry(fd, buf, size_t(qMin<int>(int(sizeof buf), n - got.size())));
            if (r > 0) got.append(buf, int(r));
        }
    }
    return got;
}

// Continues after short writes from off, and returns without a report if 10 seconds pass first.
void MxWriteAll(int fd, const QByteArray& bytes)
{
    int off = 0;
    QElapsedTimer t;
    t.start();
    while (off < bytes.size() && t.elapsed() < 10000) {
        ssize_t n = MxWriteRetry(fd, bytes.constData() + off, size_t(bytes.size() - off));
        if (n > 0) {
            off += int(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Full (a non-blocking descriptor): wait until it takes bytes again.
            struct pollfd p = {fd, POLLOUT, 0};
            MxPollRetry(&p, 1, 20);
        } else {
            usleep(1000);
        }
    }
}

void MxWriteIni(const std::string& path, const QStringList& keyValues)
{
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    for (const QString& kv : keyValues) {
        int eq = kv.indexOf('=');
        // Splits at the first '=', so a value may hold more of them; an entry without a key is
        // skipped.
        if (eq > 0) ini.setValue(kv.left(eq), kv.mid(eq + 1));
    }
    ini.sync();
}

MxTestUnit::MxTestUnit()
{
    std::string dir = MxSimRoot::MakeTempDir("mxtest-");
    std::string error;
    if (dir.empty() || !m_board.Create(dir, &error)) qFatal("board root: %s", error.c_str());
}

MxTestUnit::~MxTestUnit()
{
    if (Running()) Stop();
    if (m_block) shmdt(m_block);
    if (qEnvironmentVariableIsEmpty("MX_TEST_KEEP_ROOT"))
        QProcess::execute("rm", {"-rf", QString::fromStdString(m_board.Dir())});
}

void MxTestUnit::SetSetup(const QStringList& keyValues)
{
    MxWriteIni(Path("/home/app/config/setup.ini"), keyValues);
}

bool MxTestUnit::Start(const QStringList& extraEnv)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", QString::fromStdString(m_board.Dir()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Applied last, so a test can override the two settings above.
    for (const QString& kv : extraEnv) {
        int eq = kv.indexOf('=');
        if (eq > 0) env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    m_proc.setProcessEnvironment(env);
    m_proc.setWorkingDirectory(MX_TEST_DATA_DIR);
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(MX_TEST_UNIT_BIN, QStringList());
    if (!m_proc.waitForStarted(10000)) return false;

    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        if (!m_block) {
            // Size 0 and no flags find an existing segment but never create one, so this is
            // repeated until the unit has made it.
            int id = shmget(MX_SHM_KEY, 0, 0);
            if (id >= 0) {
                void* p = shmat(id, nullptr, 0);
                if (p != (void*)-1) m_block = static_cast<MxConfig*>(p);
            }
        }
        // "t0" is printed once the communication thread runs.
        if (m_block && Output().contains("t0 ")) return true;
        if (m_proc.state() != QProcess::Running) return false;
        // Paces the loop and also takes in the child's output without an event loop.
        m_proc.waitForReadyRead(10);
    }
    return false;
}

int MxTestUnit::Stop()
{
    // A unit that ended by itself still reports its own exit code.
    if (m_proc.state() == QProcess::NotRunning) return m_proc.exitCode();
    // Signal the unit's own pid only: QProcess would pass a pid of 0 or -1 (seen under
    // qemu-user) straight to kill(), which reaches the process group or every process.
    const qint64 pid = m_proc.processId();
    if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    if (!m_proc.waitForFinished(10000)) {
        if (pid > 0) ::kill(pid_t(pid), SIGKILL);
        m_proc.waitForFinished(2000);
        return -1;
    }
    Output();
    return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
}

QByteArray MxTestUnit::Output()
{
    // readAll() empties the process buffer, so the text is gathered here and offsets into it stay
    // valid until Restart.
    m_output += m_proc.readAll();
    return m_output;
}

MxTestComm::MxTestComm()
{
    std::string dir = MxSimRoot::MakeTempDir("mxtest-");
    std::string error;
    if (dir.empty() || !m_board.Create(dir, &error)) qFatal("board root: %s", error.c_str());
    MxSetBoardRoot(dir);
}

QMxComm* MxTestComm::Start(bool runThread)
{
    m_comm.reset(new QMxComm(true));
    g_mxComm = m_comm.get();
    m_serial.reset(new MxSerialProtocol(*m_comm));
    // Handed over before the thread may start, so the thread does not run without the command
    // handler.
    m_comm->MxServeControlPorts(m_serial.get());
    if (runThread) m_comm->start();
    return m_comm.get();
}

MxTestComm::~MxTestComm()
{
    // Destroyed before the handler it was given; implicit destruction would reverse this, as
    // m_serial is declared last.
    m_comm.reset();
    m_serial.reset();
    // Faults and the test clock belong to the test that armed them.
    MxFaultClear();
    MxTestClockStop();
    g_mxComm = nullptr;
    g_mxConfig = nullptr;
    if (qEnvironmentVariableIsEmpty("MX_TEST_KEEP_ROOT"))
        QProcess::execute("rm", {"-rf", QString::fromStdString(m_board.Dir())});
}

bool MxTestUnit::Restart(const QStringList& extraEnv)
{
    Stop();
    if (m_block) shmdt(m_block);
    m_block = nullptr;
    // An old "t0 " left here would let Start return before the new unit's communication thread
    // runs.
    m_output.clear();
    return Start(extraEnv);
}
