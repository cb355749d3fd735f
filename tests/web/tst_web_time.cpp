// mxweb's rules that run on time, on the unit's test clock: installer sessions end
// when idle or old, failed logins wait and are forgotten, and a unit counts as
// running once it answers (its uptime still 0 in its first second) until its block
// stops moving.
#include "mxwebblock.h"
#include "mxwebsessions.h"
#include "platform/mxclock.h"

#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint64_t kSec = 1000;

// The unit's side: its block, attached here as the unit keeps it, and its TCP 5000.
struct FakeUnit {
    FakeUnit()
    {
        id = shmget(MX_SHM_KEY, sizeof(MxConfig), IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) block = static_cast<MxConfig*>(shmat(id, nullptr, 0));
    }
    ~FakeUnit()
    {
        Quiet();
        if (block) shmdt(block);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    bool Listen()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(5000);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 64) == 0;
    }
    void Quiet()
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void Uptime(uint32_t s) { MxShare(block->nUptime, s); }
    int id = -1;
    MxConfig* block = nullptr;
    int fd = -1;
};

} // namespace

class TestWebTime : public QObject {
    Q_OBJECT
private slots:
    void init() { MxTestClockStart(1000 * kSec); }
    void cleanup() { MxTestClockStop(); }
    void sessionIdle();
    void sessionLife();
    void loginWaits();
    void loginsAcrossAddresses();
    void runningOnceTheUnitAnswers();
    void deadInItsFirstSecond();
};

void TestWebTime::sessionIdle()
{
    MxWebSessions s;
    const std::string kept = s.Create(), idle = s.Create(), watched = s.Create();
    QVERIFY(kept != idle);
    // Each request keeps a session alive; a page that only shows it (Alive) does not.
    for (int i = 0; i < 3; ++i) {
        MxTestClockAdvance((MxWebSessions::kIdleSecs - 60) * kSec);
        QVERIFY(s.Valid(kept));
        QVERIFY(s.Alive(watched) == (i == 0));
    }
    QVERIFY(!s.Valid(idle));
    QVERIFY(!s.Valid(watched));

    // One millisecond past the idle time is too late; exactly at it is not.
    const std::string edge = s.Create();
    MxTestClockAdvance(MxWebSessions::kIdleSecs * kSec);
    QVERIFY(s.Alive(edge));
    MxTestClockAdvance(1);
    QVERIFY(!s.Alive(edge));
    QVERIFY(!s.Valid(edge));  // and it stays ended

    s.End(kept);
    QVERIFY(!s.Valid(kept));
}

void TestWebTime::sessionLife()
{
    MxWebSessions s;
    const std::string token = s.Create();
    uint64_t used = 0;
    while (used + 20 * 60 <= MxWebSessions::kLifeSecs) {
        QVERIFY2(s.Valid(token), qPrintable(QString("ended after %1 s of use").arg(used)));
        MxTestClockAdvance(20 * 60 * kSec);
        used += 20 * 60;
    }
    // Used all along, it still ends once it is kLifeSecs old.
    MxTestClockAdvance((MxWebSessions::kLifeSecs - used) * kSec + 1);
    QVERIFY(!s.Valid(token));
}

void TestWebTime::loginWaits()
{
    MxWebSessions s;
    std::string why;
    const std::string a = "192.0.2.7";
    for (int i = 0; i < MxWebSessions::kFreeFailures; ++i) {
        QCOMPARE(s.Attempt(a, &why), 0);
        MxTestClockAdvance(2 * kSec);  // apart, so the unit-wide limit stays out of it
    }
    // The fifth failure set the first wait, less the 2 s that passed since.
    const int first = MxWebSessions::kFirstWaitSecs - 2;
    QCOMPARE(s.Wait(a), first);
    QCOMPARE(s.Attempt(a, &why), first);
    QCOMPARE(why, std::string("too many failed logins"));
    QCOMPARE(s.Wait("192.0.2.8"), 0);

    // Each further failure doubles the wait, up to the longest.
    int expected = MxWebSessions::kFirstWaitSecs;
    for (int round = 0; round < 8; ++round) {
        MxTestClockAdvance(uint64_t(s.Wait(a)) * kSec);
        QCOMPARE(s.Wait(a), 0);
        QCOMPARE(s.Attempt(a, &why), 0);
        expected = std::min(expected * 2, MxWebSessions::kLongestWaitSecs);
        QCOMPARE(s.Wait(a), expected);
    }

    // A good login clears the address.
    MxTestClockAdvance(uint64_t(s.Wait(a)) * kSec);
    QCOMPARE(s.Attempt(a, &why), 0);
    s.Succeeded(a);
    QCOMPARE(s.Wait(a), 0);
    for (int i = 0; i < MxWebSessions::kFreeFailures - 1; ++i) {
        QCOMPARE(s.Attempt(a, &why), 0);
        MxTestClockAdvance(2 * kSec);
    }
    QCOMPARE(s.Wait(a), 0);
}

void TestWebTime::loginsAcrossAddresses()
{
    MxWebSessions s;
    std::string why;
    auto address = [](int i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250); };
    // Within one second, kMaxFailuresPerSec attempts in all, whatever their address.
    int n = 0;
    for (; n < MxWebSessions::kMaxFailuresPerSec; ++n) QCOMPARE(s.Attempt(address(n), &why), 0);
    QCOMPARE(s.Attempt(address(n), &why), 1);
    QCOMPARE(why, std::string("too many failed logins on this unit"));
    MxTestClockAdvance(kSec);
    QCOMPARE(s.Attempt(address(n++), &why), 0);

    // A full table of addresses turns a new one away rather than forget one that
    // must still wait; it is forgotten kForgetSecs after its last failure.
    const std::string locked = "198.51.100.1";
    for (int i = 0; i < MxWebSessions::kFreeFailures; ++i) {
        MxTestClockAdvance(kSec);
        QCOMPARE(s.Attempt(locked, &why), 0);
    }
    QVERIFY(s.Wait(locked) > 0);
    MxTestClockAdvance(kSec);
    while (n < int(MxWebSessions::kMaxAddresses) - 1) {
        for (int k = 0; k < MxWebSessions::kMaxFailuresPerSec && n < int(MxWebSessions::kMaxAddresses) - 1; ++k)
            QCOMPARE(s.Attempt(address(n++), &why), 0);
        MxTestClockAdvance(kSec);
    }
    QVERIFY(s.Attempt("203.0.113.9", &why) > 0);
    QCOMPARE(why, std::string("too many addresses with failed logins"));
    // Its wait has passed, but its failures are still on record: the next one doubles it.
    QCOMPARE(s.Attempt(locked, &why), 0);
    QCOMPARE(s.Wait(locked), 2 * MxWebSessions::kFirstWaitSecs);

    MxTestClockAdvance(MxWebSessions::kForgetSecs * kSec);
    QCOMPARE(s.Attempt("203.0.113.9", &why), 0);
    // Forgotten now: a failure is its first again.
    QCOMPARE(s.Attempt(locked, &why), 0);
    QCOMPARE(s.Wait(locked), 0);
}

void TestWebTime::runningOnceTheUnitAnswers()
{
    FakeUnit unit;
    QVERIFY(unit.block);
    unit.Uptime(0);
    MxWebBlock web;
    // Its first second: the block is there but nothing answers yet (still filling it).
    QVERIFY(!web.Running());
    QVERIFY(!web.Read().running);
    // Its TCP 5000 listens: running at once, though the uptime is still 0. It is asked
    // again only after a pause, not on every look.
    QVERIFY(unit.Listen());
    QVERIFY(!web.Running());
    MxTestClockAdvance(MxWebBlock::kAskMs);
    QVERIFY(web.Running());
    QCOMPARE(web.Read().ports, MxWebPorts(unit.block));
    // Once it answered, it needs no asking while its uptime moves on.
    unit.Quiet();
    MxTestClockAdvance(1000);
    QVERIFY(web.Running());
    unit.Uptime(1);
    QVERIFY(web.Running());  // the move seen now
    MxTestClockAdvance(MxBlockAttach::kStalledMs - 1);
    QVERIFY(web.Running());
    // An uptime that stands still means the unit is gone, answering or not.
    QVERIFY(unit.Listen());
    MxTestClockAdvance(1);
    QVERIFY(!web.Running());
    unit.Uptime(2);
    QVERIFY(web.Running());
}

void TestWebTime::deadInItsFirstSecond()
{
    // A unit that died before its uptime moved left its block, kept by another
    // reader: never taken as running, and once 5 s pass not even asked.
    FakeUnit unit;
    QVERIFY(unit.block);
    unit.Uptime(0);
    MxWebBlock web;
    for (int i = 0; i < 10; ++i) {
        QVERIFY(!web.Running());
        MxTestClockAdvance(MxBlockAttach::kStalledMs / 10);
    }
    QVERIFY(unit.Listen());  // something else took the port: the block has stood still
    MxTestClockAdvance(MxWebBlock::kAskMs);
    QVERIFY(!web.Running());
}

QTEST_GUILESS_MAIN(TestWebTime)
#include "tst_web_time.moc"
