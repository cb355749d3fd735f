// The pace of the stores' writes, on the test clock: a burst of saves of one file
// writes it eight times at once and then at most four times a second, the last
// state always lands, and a save
// that failed is written once the fault is gone, without a line per retry.
#include "core/qmxcomm.h"
#include "enginetest.h"
#include "mxtestunit.h"
#include "platform/mxclock.h"
#include "platform/mxfault.h"
#include "platform/mxos.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>

namespace {

// Counts the renames that put a new file in place (one per write of a store file).
int CountWrites(const char* name)
{
    MxFault f;
    f.call = MxCall::Rename;
    f.path = name;
    f.nth = INT_MAX;
    return MxFaultArm(f);
}

} // namespace

class TestStorePace : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void burstIsPaced_data();
    void burstIsPaced();
    void failedSaveLandsWhenTheFaultIsGone();
    void savesLandWithEveryDescriptorTaken();

private:
    std::string P(const char* abs) const { return m_t->Path(abs); }
    std::unique_ptr<MxTestComm> m_t;
    QMxComm* m_comm = nullptr;
};

void TestStorePace::init()
{
    m_t.reset(new MxTestComm);
    MxWriteIni(P("/home/app/config/setup.ini"), {"system/port=4"});
    MxTestClockStart(1000000);
    m_comm = m_t->Start();
    QVERIFY(g_mxConfig);
}

void TestStorePace::cleanup()
{
    m_t.reset();
}

void TestStorePace::burstIsPaced_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("scene") << "/home/app/data/scene3";
    QTest::newRow("caption") << "/home/app/config/caption.ini";
    QTest::newRow("settings") << "/home/app/config/setup.ini";
}

void TestStorePace::burstIsPaced()
{
    QFETCH(QString, file);
    const std::string path = P(qPrintable(file));
    // Save i stores state i: the route of output 1, a caption, the backlight.
    const std::function<void(int)> save = [this, file](int i) {
        if (file.contains("scene")) {
            MxRouteSet(0, uint16_t(i % 4));
            MxRouteSet(1, uint16_t(i));
            m_comm->SaveScene(3);
        } else if (file.contains("caption")) {
            const QByteArray text = QByteArray::number(i);
            MxFieldSet(g_mxConfig->acCaptionInput[0], 32, text.constData(), size_t(text.size()));
            m_comm->SaveCaption();
        } else {
            g_mxConfig->nBacklight = i;
            m_comm->SaveConfig();
        }
    };
    const std::function<bool(int)> holds = [&path, file](int i) {
        const QByteArray bytes = FileBytes(path);
        if (file.contains("scene")) return bytes.left(4) == MapBytes({uint16_t(i % 4), uint16_t(i)});
        if (file.contains("caption")) return bytes.contains("input1=" + QByteArray::number(i) + "\n");
        return bytes.contains("backlight=" + QByteArray::number(i) + "\n");
    };
    const QByteArray name = QFileInfo(file).fileName().toLatin1();
    const int writes = CountWrites(name.constData());

    // 200 saves within 2 s (one every 10 ms).
    for (int i = 1; i <= 200; ++i) {
        save(i);
        m_comm->MxFlushStores();
        MxTestClockAdvance(10);
    }
    QVERIFY2(MxFaultSeen(writes) <= 8 + 2000 / 250 + 1, qPrintable(QString::number(MxFaultSeen(writes))));
    QVERIFY(MxFaultSeen(writes) >= 8);
    // The last state lands within the window, nothing after it.
    MxTestClockAdvance(1000);
    m_comm->MxFlushStores();
    QVERIFY(holds(200));
    const int landed = MxFaultSeen(writes);
    MxTestClockAdvance(5000);
    m_comm->MxFlushStores();
    QCOMPARE(MxFaultSeen(writes), landed);
    // After a quiet second a save is written at once again.
    save(201);
    QVERIFY(holds(201));
}

void TestStorePace::failedSaveLandsWhenTheFaultIsGone()
{
    const std::string setup = P("/home/app/config/setup.ini");
    const QByteArray before = FileBytes(setup);
    MxFault f;
    f.call = MxCall::Open;
    f.err = EMFILE;
    f.path = "setup.ini";
    f.times = -1;
    const int fault = MxFaultArm(f);
    OutputCapture out;
    g_mxConfig->nBeep = 1;
    m_comm->SaveConfig();
    QCOMPARE(FileBytes(setup), before);
    // Tried again at its pace, quietly, while the fault lasts.
    for (int i = 0; i < 30; ++i) {
        MxTestClockAdvance(100);
        m_comm->MxFlushStores();
    }
    QVERIFY(MxFaultHits(fault) > 2);
    QCOMPARE(FileBytes(setup), before);
    MxFaultClear();
    MxTestClockAdvance(1000);
    m_comm->MxFlushStores();
    const QByteArray said = out.Take();
    QVERIFY(FileBytes(setup).contains("beep=1"));
    QCOMPARE(said.count("can't write file " + QByteArray::fromStdString(setup)), 1);
    QCOMPARE(said.count("stored " + QByteArray::fromStdString(setup) + " again"), 1);
}

// The process at its descriptor limit (as when connections took them all): the
// stores still open their files, from the reserve; what could not be written
// lands once descriptors are back; the reserve is whole again.
void TestStorePace::savesLandWithEveryDescriptorTaken()
{
    struct rlimit old;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int reserve = MxOsReserveLeft();
    QVERIFY(reserve >= 4);
    OutputCapture out;  // its descriptors first
    std::vector<int> taken;
    struct rlimit low = old;
    low.rlim_cur = 256;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    QCOMPARE(errno, EMFILE);

    SetLiveMap({3, 2, 1, 0});
    g_mxConfig->nBeep = 1;
    QCOMPARE(m_comm->SaveScene(2), 8);
    m_comm->SaveConfig();
    const QByteArray said = out.Take();
    for (int fd : taken) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old);

    // The scene's own calls had the reserve; the settings file, written by Qt's
    // own calls, waits for descriptors and lands once they are back.
    QCOMPARE(FileBytes(P("/home/app/data/scene2")), MapBytes({3, 2, 1, 0}));
    QVERIFY2(!said.contains("can't write file " + QByteArray::fromStdString(P("/home/app/data"))), said.constData());
    MxTestClockAdvance(1000);
    m_comm->MxFlushStores();
    QVERIFY(FileBytes(P("/home/app/config/setup.ini")).contains("beep=1"));
    QVERIFY2(said.contains("out of descriptors"), said.constData());
    m_comm->SaveScene(1);  // a close after the pressure fills the reserve again
    QCOMPARE(MxOsReserveLeft(), reserve);
}

QTEST_GUILESS_MAIN(TestStorePace)
#include "tst_storepace.moc"
