// The shared block and the queues as another process on the board sees them.
#include "core/qmxcomm.h"
#include "mxtestunit.h"

#include <QtTest>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

class TestBlock : public QObject {
    Q_OBJECT
private slots:
    void createsSegmentAndQueuesForEveryone();
    void clearsAnExistingSegment();
    void aSecondAttachSeesChangesAtTheDocumentedOffsets();
    void userAttachesWithoutClearing();
    void destructionRemovesWhatTheOwnerMade();
    void segmentThatCannotBeHadLeavesNoBlock();
};

void TestBlock::createsSegmentAndQueuesForEveryone()
{
    MxTestComm t;
    t.Start();
    QVERIFY(g_mxConfig);

    int id = shmget(MX_SHM_KEY, 0, 0);
    QVERIFY(id >= 0);
    struct shmid_ds ds;
    QCOMPARE(shmctl(id, IPC_STAT, &ds), 0);
    QCOMPARE(int(ds.shm_segsz), MX_SHM_SIZE);
    QCOMPARE(int(ds.shm_perm.mode & 0777), 0666);

    for (int key : {MX_MSG_KEY_COMMAND, MX_MSG_KEY_REPLY}) {
        int q = msgget(key, 0);
        QVERIFY2(q >= 0, "queue missing");
        struct msqid_ds qs;
        QCOMPARE(msgctl(q, IPC_STAT, &qs), 0);
        QCOMPARE(int(qs.msg_perm.mode & 0777), 0666);
    }
}

void TestBlock::clearsAnExistingSegment()
{
    int id = shmget(MX_SHM_KEY, MX_SHM_SIZE, IPC_CREAT | 0666);
    QVERIFY(id >= 0);
    auto* p = static_cast<unsigned char*>(shmat(id, nullptr, 0));
    memset(p, 0xA5, MX_SHM_SIZE);

    MxTestComm t;
    t.Start();
    // Every byte of the segment is cleared, also those beyond the used fields; the
    // stores then fill the fields they own.
    QCOMPARE(p[MX_SHM_SIZE - 1], 0);
    QCOMPARE(p[204714], 0);
    QCOMPARE(p[1056], 0);  // reserved stays zero
    shmdt(p);
}

void TestBlock::aSecondAttachSeesChangesAtTheDocumentedOffsets()
{
    MxTestComm t;
    QMxComm* comm = t.Start();
    auto* other = static_cast<unsigned char*>(shmat(shmget(MX_SHM_KEY, 0, 0), nullptr, 0));
    QVERIFY(other != (void*)-1);
    QVERIFY(other != (unsigned char*)g_mxConfig);

    g_mxConfig->nPort = 8;
    comm->MxCmdOneToOne(4, 2);  // input 5 to output 3
    QCOMPARE(other[69549], 0x04);
    QCOMPARE(other[69550], 0x00);
    comm->MxCmdOneToOne(0xFFFF, 0);
    QCOMPARE(other[69545], 0xFF);
    QCOMPARE(other[69546], 0xFF);

    MxMapSet(MxMapBytes(g_mxConfig, 1), 0, 0x0102);
    QCOMPARE(other[71593], 0x02);
    QCOMPARE(other[71594], 0x01);
    MxMapSet(MxMapBytes(g_mxConfig, 40), 0, 0x0304);
    QCOMPARE(other[151465], 0x04);

    g_mxConfig->nUptime = 0x01020304;
    QCOMPARE(other[28], 0x04);
    QCOMPARE(other[31], 0x01);
    shmdt(other);
}

void TestBlock::userAttachesWithoutClearing()
{
    MxTestComm t;
    t.Start();
    MxConfig* owner = g_mxConfig;
    owner->nPort = 12;
    {
        QMxComm user(false);
        QVERIFY(g_mxConfig);
        QCOMPARE(g_mxConfig->nPort, 12);
        QVERIFY(!user.IsOwner());
    }
    // The user only detached: the segment and queues are still there.
    QVERIFY(shmget(MX_SHM_KEY, 0, 0) >= 0);
    QVERIFY(msgget(MX_MSG_KEY_REPLY, 0) >= 0);
    g_mxConfig = owner;
}

void TestBlock::destructionRemovesWhatTheOwnerMade()
{
    {
        MxTestComm t;
        t.Start(true);
        QVERIFY(t.Comm()->isRunning());
    }
    QVERIFY(shmget(MX_SHM_KEY, 0, 0) < 0);
    QVERIFY(msgget(MX_MSG_KEY_COMMAND, 0) < 0);
    QVERIFY(msgget(MX_MSG_KEY_REPLY, 0) < 0);
}

void TestBlock::segmentThatCannotBeHadLeavesNoBlock()
{
    // A segment of key 1 that is too small cannot be attached at the block's size.
    int id = shmget(MX_SHM_KEY, 4096, IPC_CREAT | 0666);
    QVERIFY(id >= 0);
    QTest::ignoreMessage(QtDebugMsg, "shm error");
    MxTestComm t;
    t.Start();
    QVERIFY(!g_mxConfig);
    // Nothing was opened either.
    QVERIFY(t.Comm()->MatrixPort() < 0);
    shmctl(id, IPC_RMID, nullptr);
}

QTEST_GUILESS_MAIN(TestBlock)
#include "tst_block.moc"
