// The routing operations write only the live map, at the block's offsets; the
// running communication thread then sends the result to the matrix board.
#include "core/qmxcomm.h"
#include "enginetest.h"
#include "mxtestunit.h"

#include <QtTest>
#include <memory>

namespace {

enum Op { OneToOne, OneToSome, OneToAll, AllToAll, AllToNone, OneToNone, Map };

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

private:
    std::unique_ptr<MxTestComm> m_t;
};

void TestRouting::init()
{
    m_t.reset(new MxTestComm);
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
    QTest::newRow("one to none") << int(OneToNone) << 2 << QVector<uint16_t>{} << QVector<uint16_t>{0, 1, off, 3};
    QTest::newRow("map") << int(Map) << 0 << QVector<uint16_t>{3, off, 1, 0} << QVector<uint16_t>{3, off, 1, 0};
}

void TestRouting::operations()
{
    QFETCH(int, op);
    QFETCH(int, input);
    QFETCH(QVector<uint16_t>, args);
    QFETCH(QVector<uint16_t>, expect);
    QMxComm* comm = m_t->Start();
    if (op == AllToAll) SetLiveMap({3, 3, 3, 3});
    else SetLiveMap({0, 1, 2, 3});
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
    }
    QCOMPARE(Live(8), MapBytes(expect) + MapBytes({9, 9, 9, 9}));
}

void TestRouting::changeReachesTheBoardFromAnotherThread()
{
    QMxComm* comm = m_t->Start(true);
    const int matrix = m_t->Board().Master(MxSimRoot::Matrix);
    const QByteArray start = RouteFrameOf({0, 0, 0, 0}).repeated(2);
    QCOMPARE(MxReadUntil(matrix, start, 3000), start);
    QThread::msleep(600);

    // Output 3 (0-based 2) to input 5 (0-based 4) lands at offsets 69549 and 69550.
    MxShare(g_mxConfig->nPort, int32_t(8));  // the thread reads it meanwhile
    comm->MxCmdOneToOne(4, 2);
    QCOMPARE(QByteArray((const char*)g_mxConfig + 69549, 2), QByteArray::fromHex("0400"));
    const QByteArray frame = RouteFrameOf({0, 0, 4, 0, 0, 0, 0, 0}).repeated(2);
    QCOMPARE(MxReadUntil(matrix, frame, 3000), frame);
    QTRY_COMPARE(FileBytes(m_t->Path("/home/app/data/scene0")), MapBytes({0, 0, 4, 0, 0, 0, 0, 0}));
}

QTEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"
