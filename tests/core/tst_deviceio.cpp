// GPIO lines, backlight, whole-file I/O and the clock, against the record files of
// a board root.
#include "core/qmxcomm.h"
#include "mxretry.h"
#include "mxtestunit.h"

#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Captures what the process writes to standard output while it lives.
class StdoutCapture {
public:
    // Swaps descriptor 1 itself for the write end of a pipe, so output is caught whether it goes
    // through stdio or straight to the descriptor. The flush comes first, or text buffered earlier
    // would end up in the capture.
    StdoutCapture()
    {
        fflush(stdout);
        m_saved = dup(1);
        if (pipe(m_pipe) == 0) {
            dup2(m_pipe[1], 1);
            // With a non-blocking read end, draining an empty pipe returns at once instead of
            // waiting for a writer.
            fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
        }
    }
    // Puts standard output back and returns what was captured. Call it once per object, since it
    // closes the descriptors. Nothing drains the pipe before this, so the captured text has to fit
    // in the pipe's buffer.
    QByteArray Take()
    {
        // Text still in stdio's buffer must go into the pipe before descriptor 1 is switched back.
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_pipe[1]);
        QByteArray out;
        char buf[4096];
        ssize_t n;
        while ((n = MxReadRetry(m_pipe[0], buf, sizeof buf)) > 0) out.append(buf, int(n));
        close(m_pipe[0]);
        close(m_saved);
        return out;
    }

private:
    int m_saved = -1;
    int m_pipe[2] = {-1, -1};
};

QByteArray Gpio(MxTestComm& t)
{
    return QByteArray::fromStdString(MxSimRoot::ReadFile(t.Path("/dev/gpiodev")));
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so no record file
// carries over from one case to the next.
class TestDeviceIo : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void backlightLevels_data();
    void backlightLevels();
    void gpioWritesAreRecordedInOrder();
    void missingGpioDeviceFailsQuietly();
    void writeKeepsTheTailOfALongerFile();
    void readOfAMissingFileZeroFillsAndSays();
    void printfFormatsAndCuts();
    void tickCountIsMonotonicMilliseconds();

private:
    std::unique_ptr<MxTestComm> m_t;
    QMxComm* m_comm = nullptr;
};

void TestDeviceIo::init()
{
    m_t.reset(new MxTestComm);
    m_comm = m_t->Start();
    QVERIFY(g_mxConfig);
    // Emptied after Start(), so the tests compare only the lines their own calls add.
    MxSimRoot::WriteFile(m_t->Path("/dev/gpiodev"), "");
}

void TestDeviceIo::cleanup()
{
    m_t.reset();
}

void TestDeviceIo::backlightLevels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("line0");
    QTest::newRow("off") << 0 << QByteArray("0") << QByteArray("0 0\n");
    QTest::newRow("1") << 1 << QByteArray("1") << QByteArray("0 1\n");
    QTest::newRow("6") << 6 << QByteArray("6") << QByteArray("0 1\n");
    QTest::newRow("7") << 7 << QByteArray("7") << QByteArray("0 1\n");
    QTest::newRow("99") << 99 << QByteArray("7") << QByteArray("0 1\n");
    QTest::newRow("negative") << -1 << QByteArray("7") << QByteArray("0 1\n");
}

void TestDeviceIo::backlightLevels()
{
    QFETCH(int, level);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, line0);
    const std::string path = m_t->Path("/sys/class/backlight/backlight.8/brightness");
    MxSimRoot::WriteFile(path, "");
    QCOMPARE(m_comm->MxSetBacklight(level), 0);
    QCOMPARE(QByteArray::fromStdString(MxSimRoot::ReadFile(path)), text);
    QCOMPARE(Gpio(*m_t), line0);
}

void TestDeviceIo::gpioWritesAreRecordedInOrder()
{
    m_comm->MxGpioWrite(4, 1);
    m_comm->MxGpioWrite(8, 1);
    m_comm->MxGpioWrite(4, 0);
    QCOMPARE(Gpio(*m_t), QByteArray("4 1\n8 1\n4 0\n"));
}

void TestDeviceIo::missingGpioDeviceFailsQuietly()
{
    // The old object has to go first: reset(new ...) alone would construct the second while the
    // first still exists.
    m_t.reset();
    m_t.reset(new MxTestComm);
    unlink(m_t->Path("/dev/gpiodev").c_str());
    m_comm = m_t->Start();
    QVERIFY(m_comm->MxGpioWrite(4, 1) < 0);
    QVERIFY(m_comm->MxSetBacklight(3) < 0);
}

// Writing 4 bytes over a 10-byte file replaces the first four and does not truncate. A missing
// file is created, a missing folder is an error.
void TestDeviceIo::writeKeepsTheTailOfALongerFile()
{
    const std::string path = m_t->Path("/home/app/data/blob");
    MxSimRoot::WriteFile(path, "0123456789");
    unsigned char data[4] = {'a', 'b', 'c', 'd'};
    QCOMPARE(m_comm->MxWrite("/home/app/data/blob", data, 4), 4);
    QCOMPARE(QByteArray::fromStdString(MxSimRoot::ReadFile(path)), QByteArray("abcd456789"));

    QCOMPARE(m_comm->MxWrite("/home/app/data/new", "xyz"), 3);
    QCOMPARE(QByteArray::fromStdString(MxSimRoot::ReadFile(m_t->Path("/home/app/data/new"))), QByteArray("xyz"));
    QVERIFY(m_comm->MxWrite("/home/app/nofolder/file", "x") < 0);
}

void TestDeviceIo::readOfAMissingFileZeroFillsAndSays()
{
    unsigned char buf[16];
    // The 0x55 fill proves that the zeros found later were put there by MxRead.
    memset(buf, 0x55, sizeof buf);
    StdoutCapture out;
    int r = m_comm->MxRead("/home/app/data/absent", buf, 16);
    // Taken before any check, because a failing check returns from the function and would leave
    // standard output redirected.
    QByteArray said = out.Take();
    QVERIFY(r < 0);
    QCOMPARE(QByteArray((char*)buf, 16), QByteArray(16, '\0'));
    QCOMPARE(said, QByteArray("read err\r\n"));

    MxSimRoot::WriteFile(m_t->Path("/home/app/data/short"), "abc");
    memset(buf, 0x55, sizeof buf);
    QCOMPARE(m_comm->MxRead("/home/app/data/short", buf, 16), 3);
    QCOMPARE(buf[3], 0x55);  // no terminator is added
}

void TestDeviceIo::printfFormatsAndCuts()
{
    QCOMPARE(m_comm->MxPrintf("/home/app/data/p", "%d-%s", 42, "x"), 4);
    QCOMPARE(QByteArray::fromStdString(MxSimRoot::ReadFile(m_t->Path("/home/app/data/p"))), QByteArray("42-x"));
    // An empty result returns 0 and does not even create the file.
    QCOMPARE(m_comm->MxPrintf("/home/app/data/empty", "%s", ""), 0);
    QVERIFY(access(m_t->Path("/home/app/data/empty").c_str(), F_OK) != 0);
    std::string big(5000, 'z');
    // Formatted text is cut at 4095 characters, so 5000 come back as 4095.
    QCOMPARE(m_comm->MxPrintf("/home/app/data/big", "%s", big.c_str()), 4095);
}

void TestDeviceIo::tickCountIsMonotonicMilliseconds()
{
    uint32_t a = GetTickCount();
    QThread::msleep(20);
    uint32_t b = GetTickCount();
    QVERIFY(b >= a + 19);
    QVERIFY(b - a < 5000);
    // The difference is the same in either order: ticks 1000 and 1020 give 20 both ways.
    QCOMPARE(MxTickDiff(a, b), b - a);
    QCOMPARE(MxTickDiff(b, a), b - a);
}

QTEST_GUILESS_MAIN(TestDeviceIo)
#include "tst_deviceio.moc"
