// The routing operations write only the live map, at the block's offsets; the
// running communication thread then sends the result to the matrix board.
#include "core/mxroutemap.h"
#include "core/qmxcomm.h"
#include "enginetest.h"
#include "mxtestunit.h"

#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The data table carries these as int, a type QVariant already knows, and operations() casts them
// back for its switch.
enum Op { OneToOne, OneToSome, OneToAll, AllToAll, AllToNone, OneToNone, Map, Routes };

// Copies the first n entries as raw bytes, two per entry, so a result can be compared with
// MapBytes().
QByteArray Live(int n) { return QByteArray((const char*)g_mxConfig->anRouteMap, 2 * n); }

} // namespace

class TestRouting : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void operations_data();
    void operations();
    void changeReachesTheBoardFromAnotherThread();
    void changesReachTheCommitWhole_data();
    void changesReachTheCommitWhole();

private:
    // Made anew for each data row by init() and dropped in cleanup(), so no row sees the map or
    // files of the one before.
    std::unique_ptr<MxTestComm> m_t;
};

void TestRouting::init()
{
    m_t.reset(new MxTestComm);
    // Four ports, written before any test calls Start(). The rows of operations() rely on it: "all
    // to none" must switch off entries 0 to 3 and leave the rest.
    MxWriteIni(m_t->Path("/home/app/config/setup.ini"), {"system/port=4"});
}

void TestRouting::cleanup()
{
    m_t.reset();
}

void TestRouting::operations_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("input");
    QTest::addColumn<QVector<uint16_t>>("args");
    QTest::addColumn<QVector<uint16_t>>("expect");  // from {0, 1, 2, 3}, entries 4.. stay 9
    const uint16_t off = 0xFFFF;
    QTest::newRow("one to one") << int(OneToOne) << 2 << QVector<uint16_t>{0} << QVector<uint16_t>{2, 1, 2, 3};
    QTest::newRow("one to one, off") << int(OneToOne) << int(off) << QVector<uint16_t>{3} << QVector<uint16_t>{0, 1, 2, off};
    QTest::newRow("one to some") << int(OneToSome) << 3 << QVector<uint16_t>{0, 1} << QVector<uint16_t>{3, 3, 2, 3};
    QTest::newRow("one to none of some") << int(OneToSome) << 3 << QVector<uint16_t>{} << QVector<uint16_t>{0, 1, 2, 3};
    QTest::newRow("one to all") << int(OneToAll) << 1 << QVector<uint16_t>{} << QVector<uint16_t>{1, 1, 1, 1};
    QTest::newRow("all to all") << int(AllToAll) << 0 << QVector<uint16_t>{} << QVector<uint16_t>{0, 1, 2, 3};
    QTest::newRow("all to none") << int(AllToNone) << 0 << QVector<uint16_t>{} << QVector<uint16_t>{off, off, off, off};
    // Takes input 2 off wherever it is routed: only entry 2 of {0, 1, 2, 3} holds it.
    QTest::newRow("one to none") << int(OneToNone) << 2 << QVector<uint16_t>{} << QVector<uint16_t>{0, 1, off, 3};
    // One value per port, since MxCmdMap() gets a pointer and no count.
    QTest::newRow("map") << int(Map) << 0 << QVector<uint16_t>{3, off, 1, 0} << QVector<uint16_t>{3, off, 1, 0};
    // Routes: outputs then inputs, pairwise.
    QTest::newRow("routes") << int(Routes) << 0 << QVector<uint16_t>{3, 0, 1, 2} << QVector<uint16_t>{2, 1, 2, 1};
}

void TestRouting::operations()
{
    QFETCH(int, op);
    QFETCH(int, input);
    QFETCH(QVector<uint16_t>, args);
    QFETCH(QVector<uint16_t>, expect);
    QMxComm* comm = m_t->Start();
    // All to all ends in {0, 1, 2, 3}, the usual starting map, so it starts from another one;
    // otherwise an operation that did nothing would pass.
    if (op == AllToAll) SetLiveMap({3, 3, 3, 3});
    else SetLiveMap({0, 1, 2, 3});
    // Entries past the four ports get a value no row uses, so a write beyond the port count shows
    // in the comparison.
    for (int j = 4; j < 8; ++j) MxRouteSet(j, 9);
    const uint16_t in = uint16_t(input);
    switch (Op(op)) {
    case OneToOne: comm->MxCmdOneToOne(in, args[0]); break;
    case OneToSome: comm->MxCmdOneToSome(in, args.data(), args.size()); break;
    case OneToAll: comm->MxCmdOneToAll(in); break;
    case AllToAll: comm->MxCmdAllToAll(); break;
    case AllToNone: comm->MxCmdAllToNone(); break;
    case OneToNone: comm->MxCmdOneToNone(in); break;
    case Map: comm->MxCmdMap(args.data()); break;
    // The first half of args is outputs, the second inputs: {3, 0, 1, 2} routes output 3 to input
    // 1 and output 0 to input 2, giving {2, 1, 2, 1}.
    case Routes: comm->MxCmdRoutes(args.data(), args.data() + args.size() / 2, args.size() / 2); break;
    }
    QCOMPARE(Live(8), MapBytes(expect) + MapBytes({9, 9, 9, 9}));
}

void TestRouting::changeReachesTheBoardFromAnotherThread()
{
    QMxComm* comm = m_t->Start(true);
    const int matrix = m_t->Board().Master(MxSimRoot::Matrix);
    // Waiting for the start-up frame pair takes it off the line, so the later read meets only what
    // the change caused.
    const QByteArray start = RouteFrameOf({0, 0, 0, 0}).repeated(2);
    QCOMPARE(MxReadUntil(matrix, start, 20000), start);

    // Output 3 (0-based 2) to input 5 (0-based 4) lands at offsets 69549 and 69550.
    MxShare(g_mxConfig->nPort, int32_t(8));  // the thread reads it meanwhile
    comm->MxCmdOneToOne(4, 2);
    // Entry 2 starts 2 * 2 = 4 bytes into the map, and input 4 is stored low byte first.
    QCOMPARE(QByteArray((const char*)g_mxConfig + 69549, 2), QByteArray::fromHex("0400"));
    const QByteArray frame = RouteFrameOf({0, 0, 4, 0, 0, 0, 0, 0}).repeated(2);
    QCOMPARE(MxReadUntil(matrix, frame, 20000), frame);
    // Polled, because the file may land after the frames have been read.
    QTRY_COMPARE_WITH_TIMEOUT(FileBytes(m_t->Path("/home/app/data/scene0")), MapBytes({0, 0, 4, 0, 0, 0, 0, 0}), 20000);
}

using Change = std::function<void(QMxComm*, int)>;
// QTest keeps column values in QVariant, which needs the type declared before addColumn and QFETCH
// use it.
Q_DECLARE_METATYPE(Change)

void TestRouting::changesReachTheCommitWhole_data()
{
    // Each change sets every one of 160 outputs; round r gives one of two maps.
    QTest::addColumn<Change>("change");
    QTest::newRow("one to all") << Change([](QMxComm* c, int r) { c->MxCmdOneToAll(uint16_t(3 + r % 2)); });
    QTest::newRow("one to some") << Change([](QMxComm* c, int r) {
        uint16_t outputs[160];
        for (int j = 0; j < 160; ++j) outputs[j] = uint16_t(159 - j);
        c->MxCmdOneToSome(uint16_t(5 + r % 2), outputs, 160);
    });
    // Odd rounds give the identity map, even rounds 0xFFFF in every entry.
    QTest::newRow("all to all, all to none") << Change([](QMxComm* c, int r) {
        if (r % 2) c->MxCmdAllToAll();
        else c->MxCmdAllToNone();
    });
    QTest::newRow("routes") << Change([](QMxComm* c, int r) {
        uint16_t outputs[160], inputs[160];
        for (int j = 0; j < 160; ++j) {
            outputs[j] = uint16_t(j);
            inputs[j] = uint16_t(r % 2 ? j : 7);
        }
        c->MxCmdRoutes(outputs, inputs, 160);
    });
}

// A writer thread changes the whole map over and over while this thread takes the
// commit's copies: every copy holds one change or the other, never part of both.
void TestRouting::changesReachTheCommitWhole()
{
    QFETCH(Change, change);
    MxWriteIni(m_t->Path("/home/app/config/setup.ini"), {"system/port=160"});
    QMxComm* comm = m_t->Start();
    // Round 0 runs before the writer starts, so even the first copy holds one of the change's own
    // maps and not the start-up map.
    change(comm, 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int r = 1; r <= 20000; ++r) change(comm, r);
        done = true;
    });
    // Torn copies are only counted inside the loop. A failing QVERIFY there would return with the
    // writer still joinable, and destroying such a thread ends the process.
    int copies = 0, torn = 0;
    QByteArray first;
    while (!done) {
        uint16_t map[160];
        MxRouteSnapshot(map, 160);
        ++copies;
        int same = 0;  // entries that follow the rule of entry 0's map
        // The maps are either identity or one value throughout, and the first two entries tell
        // which. With 3 in entries 0 to 79 and 4 in the rest, identity is false, same ends at 80
        // and the copy counts as torn.
        const bool identity = map[0] == 0 && map[1] == 1;
        for (int j = 0; j < 160; ++j) same += map[j] == (identity ? uint16_t(j) : map[0]);
        // The increment runs only for a torn copy, and the hex dump is kept for the first one
        // alone.
        if (same != 160 && torn++ == 0) first = QByteArray((const char*)map, sizeof map).toHex();
    }
    // The writer uses change, comm and done by reference, so it must end before they go out of
    // scope.
    writer.join();
    qInfo("%d copies taken while the map changed", copies);
    QVERIFY2(torn == 0, qPrintable(QString("%1 of %2 copies torn, first %3").arg(torn).arg(copies).arg(QString(first))));
}

QTEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"
