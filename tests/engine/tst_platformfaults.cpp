// The error paths of the system calls under the stores, the commit and the serial
// ports, with the failures armed through the platform layer (no root needed): a
// failed set-up at start, a read error on a control port, a short or failed write
// of a route frame, and fsync, ENOSPC, rename and EINTR faults in every store.
// Each ends in one line saying what failed, nothing stored lost, the unit serving.
#include "core/qmxcomm.h"
#include "enginetest.h"
#include "mxtestunit.h"
#include "platform/mxclock.h"
#include "platform/mxfault.h"

#include <QtTest>
#include <cerrno>
#include <memory>

namespace {

int Arm(MxCall call, int err, const char* path, int times = 1, int nth = 1, int shortBytes = -1)
{
    MxFault f;
    f.call = call;
    f.err = err;
    f.path = path;
    f.times = times;
    f.nth = nth;
    f.shortBytes = shortBytes;
    return MxFaultArm(f);
}

int Lines(const QByteArray& text, const QByteArray& part)
{
    int n = 0;
    for (const QByteArray& line : text.split('\n'))
        if (line.contains(part)) ++n;
    return n;
}

} // namespace

Q_DECLARE_METATYPE(MxCall)

class TestPlatformFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void setUpFailingAtStart_data();
    void setUpFailingAtStart();
    void readErrorOnAControlPort();
    void routeFrameNotWrittenWholeGoesAgain_data();
    void routeFrameNotWrittenWholeGoesAgain();
    void storeFaultKeepsTheOldFile_data();
    void storeFaultKeepsTheOldFile();
    void interruptedCallsAreRetried_data();
    void interruptedCallsAreRetried();

private:
    std::string P(const char* abs) const { return m_t->Path(abs); }
    // Reads the reply to query on control port i within timeoutMs.
    QByteArray Ask(int i, const QByteArray& query, const QByteArray& reply, int timeoutMs);
    std::unique_ptr<MxTestComm> m_t;
};

void TestPlatformFaults::init()
{
    m_t.reset(new MxTestComm);
    MxWriteIni(P("/home/app/config/setup.ini"), {"system/port=4"});
}

void TestPlatformFaults::cleanup()
{
    MxFaultClear();
    MxTestClockStop();
    m_t.reset();
}

QByteArray TestPlatformFaults::Ask(int i, const QByteArray& query, const QByteArray& reply, int timeoutMs)
{
    const int fd = m_t->Board().Master(i == 0 ? MxSimRoot::Control0 : MxSimRoot::Control1);
    Drain(fd);
    MxWriteAll(fd, query);
    return MxReadUntil(fd, reply, timeoutMs);
}

void TestPlatformFaults::setUpFailingAtStart_data()
{
    QTest::addColumn<MxCall>("call");
    QTest::addColumn<int>("times");  // -1: the fault stays
    QTest::newRow("tcsetattr once") << MxCall::Tcsetattr << 1;
    QTest::newRow("tcgetattr once") << MxCall::Tcgetattr << 1;
    QTest::newRow("tcsetattr for good") << MxCall::Tcsetattr << -1;
}

void TestPlatformFaults::setUpFailingAtStart()
{
    QFETCH(MxCall, call);
    QFETCH(int, times);
    // The fault sits on the descriptor of control port 0, which it meets at open.
    const int fault = Arm(call, EIO, "ttymxc3", times);
    OutputCapture out;
    QMxComm* comm = m_t->Start(true);
    QVERIFY(g_mxConfig);
    QCOMPARE(comm->ControlPort(0), -1);
    // The other ports are served at once.
    QCOMPARE(Ask(1, "1?.", "1x", 5000).left(2), QByteArray("1x"));

    if (times == 1) {
        // Opened again (once a second) and served.
        QVERIFY(Ask(0, "1?.", "1x", 10000).contains("1x"));
    } else {
        // Two more rounds of opening again (once a second), both failing.
        QTRY_VERIFY_WITH_TIMEOUT(MxFaultHits(fault) >= 3, 20000);
        QCOMPARE(comm->ControlPort(0), -1);
    }
    const QByteArray said = out.Take();
    const QByteArray name = call == MxCall::Tcsetattr ? "tcsetattr" : "tcgetattr";
    const QByteArray line = "can't set up " + QByteArray::fromStdString(P("/dev/ttymxc3")) + ": " + name +
                            " failed (Input/output error)";
    QCOMPARE(Lines(said, line), 1);
    QCOMPARE(Lines(said, "ttymxc3"), times == 1 ? 2 : 1);  // and "opened ... again"
}

void TestPlatformFaults::readErrorOnAControlPort()
{
    OutputCapture out;
    m_t->Start(true);
    QVERIFY(Ask(0, "1?.", "1x", 5000).contains("1x"));
    Arm(MxCall::Read, EIO, "ttymxc3");
    // The command that met the error is not lost: its bytes wait in the line.
    const int fd = m_t->Board().Master(MxSimRoot::Control0);
    MxWriteAll(fd, "2x1.");
    QVERIFY(Ask(1, "3?.", "3x", 5000).contains("3x"));  // the other port goes on
    QVERIFY(MxReadUntil(fd, "OK.", 10000).contains("OK."));
    QTRY_COMPARE_WITH_TIMEOUT(MxRouteGet(0), uint16_t(1), 5000);
    const QByteArray said = out.Take();
    QCOMPARE(Lines(said, "read error on " + QByteArray::fromStdString(P("/dev/ttymxc3")) + ": Input/output error"), 1);
}

void TestPlatformFaults::routeFrameNotWrittenWholeGoesAgain_data()
{
    QTest::addColumn<int>("nth");         // which of the two writes of the frame
    QTest::addColumn<int>("shortBytes");  // -1: the write fails
    QTest::newRow("first write short") << 1 << 7;
    QTest::newRow("first write fails") << 1 << -1;
    QTest::newRow("second write fails") << 2 << -1;
}

void TestPlatformFaults::routeFrameNotWrittenWholeGoesAgain()
{
    QFETCH(int, nth);
    QFETCH(int, shortBytes);
    MxTestClockStart(1000000);
    QMxComm* comm = m_t->Start();
    const int matrix = m_t->Board().Master(MxSimRoot::Matrix);
    SetLiveMap({0, 1, 2, 3});
    comm->MxDoSwitch();
    MxTestClockAdvance(600);
    DrainThrough(matrix, comm->MatrixPort());

    const QByteArray frame = RouteFrameOf({3, 1, 2, 3});
    OutputCapture out;
    Arm(MxCall::Write, EIO, "ttymxc2", 1, nth, shortBytes);
    MxRouteSet(0, 3);
    comm->MxDoSwitch();
    const QByteArray first = DrainThrough(matrix, comm->MatrixPort());
    QVERIFY(first != frame + frame);
    QCOMPARE(FileBytes(P("/home/app/data/scene0")), MapBytes({3, 1, 2, 3}));  // the routing is live all the same

    // Held off as after any commit, then sent again, whole.
    MxTestClockAdvance(540);
    comm->MxDoSwitch();
    QCOMPARE(DrainThrough(matrix, comm->MatrixPort()), QByteArray());
    MxTestClockAdvance(10);
    comm->MxDoSwitch();
    QCOMPARE(DrainThrough(matrix, comm->MatrixPort()), frame + frame);
    MxTestClockAdvance(600);
    comm->MxDoSwitch();
    QCOMPARE(DrainThrough(matrix, comm->MatrixPort()), QByteArray());
    const QByteArray said = out.Take();
    QCOMPARE(Lines(said, "matrix port: route frame"), 1);
    QCOMPARE(Lines(said, "matrix port takes route frames again"), 1);
}

void TestPlatformFaults::storeFaultKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<MxCall>("call");
    QTest::addColumn<int>("err");
    const struct {
        const char* name;
        MxCall call;
        int err;
    } faults[] = {{"fsync", MxCall::Fsync, EIO}, {"disk full", MxCall::Write, ENOSPC}, {"rename", MxCall::Rename, EIO}};
    for (const char* store : {"scene", "splice list", "splice text", "caption", "settings"})
        for (const auto& f : faults) QTest::newRow(qPrintable(QString("%1, %2").arg(store, f.name))) << store << f.call << f.err;
}

void TestPlatformFaults::storeFaultKeepsTheOldFile()
{
    QFETCH(QString, store);
    QFETCH(MxCall, call);
    QFETCH(int, err);
    QMxComm* comm = m_t->Start();
    QVERIFY(g_mxConfig);
    QDir().mkpath(QString::fromStdString(P("/home/www/splice")));
    PutFile(P("/home/www/splice/splice.txt"), "layout now");
    SetLiveMap({1, 1, 1, 1});
    std::memset(g_mxConfig->anSpliceList, 'n', 16);

    struct Case {
        const char* file;
        std::function<void()> save;
    };
    const std::map<QString, Case> cases = {
        {"scene", {"/home/app/data/scene3", [comm] { comm->SaveScene(3); }}},
        {"splice list", {"/home/app/data/splice3.ini", [comm] { comm->SaveSplice(3); }}},
        {"splice text", {"/home/www/splice/splice3.txt", [comm] { comm->SaveSplice(3); }}},
        {"caption", {"/home/app/config/caption.ini", [comm] {
             MxFieldSet(g_mxConfig->acCaptionInput[0], 32, "New", 3);
             comm->SaveCaption();
         }}},
        {"settings", {"/home/app/config/setup.ini", [comm] {
             g_mxConfig->nBeep = 1;
             comm->SaveConfig();
         }}},
    };
    const Case& c = cases.at(store);
    const std::string path = P(c.file);
    const QByteArray old = store == "caption"    ? QByteArray("[caption]\ninput1=Old\n")
                           : store == "settings" ? QByteArray("[system]\nport=4\nbeep=0\n")
                                                 : QByteArray("old content of the file");
    PutFile(path, old);

    // The fault meets the file's own calls only (its temporary copy carries its name).
    const QByteArray base = QByteArray::fromStdString(path).mid(QByteArray::fromStdString(path).lastIndexOf('/') + 1);
    const int id = Arm(call, err, base.constData(), -1);
    OutputCapture out;
    c.save();
    const QByteArray said = out.Take();
    QVERIFY2(MxFaultHits(id) > 0, "the fault was met");
    QCOMPARE(FileBytes(path), old);
    QCOMPARE(Lines(said, "can't write file " + QByteArray::fromStdString(path)), 1);
    // No temporary file is left beside it.
    const QDir dir(QString::fromStdString(path).section('/', 0, -2));
    QCOMPARE(dir.entryList({QString::fromLatin1(base) + ".*"}, QDir::Files | QDir::Hidden), QStringList());

    // Back to normal, the next save lands.
    MxFaultClear();
    c.save();
    QVERIFY(FileBytes(path) != old);
}

void TestPlatformFaults::interruptedCallsAreRetried_data()
{
    QTest::addColumn<MxCall>("call");
    QTest::newRow("open") << MxCall::Open;
    QTest::newRow("write") << MxCall::Write;
    QTest::newRow("fsync") << MxCall::Fsync;
    QTest::newRow("rename") << MxCall::Rename;
    QTest::newRow("read") << MxCall::Read;
}

void TestPlatformFaults::interruptedCallsAreRetried()
{
    QFETCH(MxCall, call);
    QMxComm* comm = m_t->Start();
    QVERIFY(g_mxConfig);
    QDir().mkpath(QString::fromStdString(P("/home/www/splice")));
    PutFile(P("/home/www/splice/splice.txt"), "layout now");
    SetLiveMap({2, 0, 1, 3});
    std::memset(g_mxConfig->anSpliceList, 's', 16);
    MxFieldSet(g_mxConfig->acCaptionInput[0], 32, "Cam", 3);
    g_mxConfig->nBeep = 1;

    // Each save meets the kind of call interrupted three times in a row first.
    OutputCapture out;
    int interrupted = 0;
    const std::function<void()> saves[] = {[comm] { QCOMPARE(comm->SaveScene(3), 8); },
                                           [comm] { comm->SaveCaption(); }, [comm] { comm->SaveConfig(); }};
    for (const auto& save : saves) {
        MxFaultClear();
        const int id = Arm(call, EINTR, "", 3);
        save();
        interrupted += MxFaultHits(id);
    }
    const QByteArray said = out.Take();
    QVERIFY(interrupted > 0);
    QCOMPARE(Lines(said, "can't"), 0);
    QCOMPARE(FileBytes(P("/home/app/data/scene3")), MapBytes({2, 0, 1, 3}));
    QCOMPARE(FileBytes(P("/home/app/data/splice3.ini")), QByteArray(16, 's'));
    QCOMPARE(FileBytes(P("/home/www/splice/splice3.txt")), QByteArray("layout now"));
    QVERIFY(FileBytes(P("/home/app/config/caption.ini")).contains("input1=Cam"));
    QVERIFY(FileBytes(P("/home/app/config/setup.ini")).contains("beep=1"));
}

QTEST_GUILESS_MAIN(TestPlatformFaults)
#include "tst_platformfaults.moc"
