// MxBlockAttach against segments made here: it never makes one, sees its maker run
// only while the maker is attached and its counter moves, follows a new segment
// under the key, lets go of a removed one so that it is freed, and refuses one too
// small for what its caller reads.
#include "platform/mxblockattach.h"
#include "platform/mxclock.h"

#include <QtTest>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

constexpr int kKey = 1;
constexpr size_t kSize = 64;
constexpr size_t kTick = 28;

// The maker's side: a segment under kKey, attached here as its program would be.
struct Maker {
    explicit Maker(size_t size = kSize)
    {
        id = shmget(kKey, size, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) map = static_cast<char*>(shmat(id, nullptr, 0));
    }
    ~Maker() { Remove(); }
    void Tick(uint32_t v) { std::memcpy(map + kTick, &v, sizeof v); }
    void Leave()
    {
        if (map) shmdt(map);
        map = nullptr;
    }
    void Remove()
    {
        Leave();
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        id = -1;
    }
    int id = -1;
    char* map = nullptr;
};

bool Exists(int id)
{
    struct shmid_ds ds = {};
    return shmctl(id, IPC_STAT, &ds) == 0;
}

} // namespace

class TestBlockAttach : public QObject {
    Q_OBJECT
private slots:
    void init() { MxTestClockStart(1000000); }
    void cleanup() { MxTestClockStop(); }
    void runningWhileMakerTicks();
    void followsAndLetsGo();
    void tooSmall();
};

void TestBlockAttach::runningWhileMakerTicks()
{
    MxBlockAttach a(kKey, kSize, kTick);
    QVERIFY(!a.Refresh());  // no segment: none is made
    QVERIFY(shmget(kKey, 0, 0) < 0);

    Maker m;
    QVERIFY(m.map);
    QVERIFY(!a.Refresh());  // counter at zero: its program has not started
    m.Tick(1);
    char* seen = static_cast<char*>(a.Refresh());
    QVERIFY(seen);
    m.map[3] = 42;  // the same memory as the maker's
    QCOMPARE(seen[3], char(42));

    // The counter standing still: running until the stall time is up, not after.
    MxTestClockAdvance(MxBlockAttach::kStalledMs - 1);
    QVERIFY(a.Refresh());
    MxTestClockAdvance(1);
    QVERIFY(!a.Refresh());
    QVERIFY(!a.Running());
    m.Tick(2);  // moving again: a stall is not for ever
    QVERIFY(a.Refresh());

    // The maker gone while its segment stays (a crash): nobody else is attached,
    // though the counter has just moved.
    m.Tick(3);
    m.Leave();
    QVERIFY(!a.Refresh());
}

void TestBlockAttach::followsAndLetsGo()
{
    MxBlockAttach a(kKey, kSize, kTick);
    auto first = std::make_unique<Maker>();
    first->Tick(5);
    QVERIFY(a.Refresh());
    const int oldId = first->id;

    // The maker removes its segment and starts again with a new one: the old one
    // lives on while we hold it, and goes once we let go.
    first->Leave();
    shmctl(oldId, IPC_RMID, nullptr);
    first->id = -1;
    QVERIFY(Exists(oldId));
    Maker second;
    QVERIFY(second.map);
    second.Tick(1);
    second.map[0] = 'n';
    char* seen = static_cast<char*>(a.Refresh());
    QVERIFY(seen);
    QCOMPARE(seen[0], 'n');
    QVERIFY(!Exists(oldId));

    // Removed with nothing in its place: let go, and freed.
    const int secondId = second.id;
    second.Remove();
    QVERIFY(Exists(secondId));
    QVERIFY(!a.Refresh());
    QVERIFY(!Exists(secondId));
}

void TestBlockAttach::tooSmall()
{
    Maker small(kTick + 2);
    QVERIFY(small.map);
    MxBlockAttach a(kKey, kSize, kTick);
    QVERIFY(!a.Refresh());
    struct shmid_ds ds = {};
    QVERIFY(shmctl(small.id, IPC_STAT, &ds) == 0);
    QCOMPARE(int(ds.shm_nattch), 1);  // never attached
}

QTEST_GUILESS_MAIN(TestBlockAttach)
#include "tst_blockattach.moc"
