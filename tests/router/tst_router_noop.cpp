// Router lines that change nothing (a route an output already has, a label it
// already has) are answered ACK alone and pushed to nobody; in a block that mixes
// them with changes, only the changes are echoed and pushed. Two clients of the
// real unit's endpoint on TCP 9990.
#include "routerclient.h"
#include "mxtestunit.h"

#include <QtTest>
#include <memory>

namespace {

constexpr int kPorts = 8;
const QByteArray kAck = "ACK\n\n";

QByteArray Block(const char* header, const QList<QByteArray>& lines)
{
    QByteArray b = QByteArray(header) + '\n';
    for (const QByteArray& l : lines) b += l + '\n';
    return b + '\n';
}

QByteArray Routing(const QList<QByteArray>& lines) { return Block("VIDEO OUTPUT ROUTING:", lines); }
QByteArray InLabels(const QList<QByteArray>& lines) { return Block("INPUT LABELS:", lines); }
QByteArray OutLabels(const QList<QByteArray>& lines) { return Block("OUTPUT LABELS:", lines); }

// What reached the client before the answer to a ping; "" when nothing did. The
// unit answers in order, so a push sent earlier comes first.
QByteArray BeforePing(RouterClient& c)
{
    c.Send("PING:\n\n");
    QByteArray got;
    for (QByteArray block = c.Next(); block != kAck; block = c.Next()) {
        if (block.isEmpty()) return got + "(no answer to the ping)";
        got += block;
    }
    return got;
}

} // namespace

class TestRouterNoop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void unchangedLinesAreNotPushed_data();
    void unchangedLinesAreNotPushed();

private:
    std::unique_ptr<MxTestUnit> m_unit;
};

void TestRouterNoop::initTestCase()
{
    m_unit.reset(new MxTestUnit);
    m_unit->SetSetup({"system/port=" + QByteArray::number(kPorts)});
    QVERIFY2(m_unit->Start(), m_unit->Output().constData());
}

void TestRouterNoop::cleanupTestCase()
{
    m_unit.reset();
}

void TestRouterNoop::unchangedLinesAreNotPushed_data()
{
    QTest::addColumn<QByteArray>("before");   // sent first, a change
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");   // what the sender gets
    QTest::addColumn<QByteArray>("pushed");   // what the other client gets, "" for nothing
    QTest::addColumn<int>("output2");         // output 2's input afterwards (0-based)
    QTest::addColumn<QByteArray>("label");    // output 3's label afterwards

    const QByteArray desk = OutLabels({"3 Desk"});
    QTest::newRow("a route the output has") << Routing({"2 5"}) << Routing({"2 5"}) << kAck << QByteArray() << 5
                                            << QByteArray("4");
    QTest::newRow("a route and a change") << Routing({"2 5"}) << Routing({"2 5", "4 6"})
                                          << kAck + Routing({"4 6"}) << Routing({"4 6"}) << 5 << QByteArray("4");
    QTest::newRow("changed and changed back in one block")
        << Routing({"2 5"}) << Routing({"2 6", "2 5"}) << kAck << QByteArray() << 5 << QByteArray("4");
    QTest::newRow("a label the output has") << desk << desk << kAck << QByteArray() << 0 << QByteArray("Desk");
    QTest::newRow("a label and a change") << desk << OutLabels({"3 Desk", "5 Wall"})
                                          << kAck + OutLabels({"5 Wall"}) << OutLabels({"5 Wall"}) << 0
                                          << QByteArray("Desk");
    QTest::newRow("an input label the input has, once cut to 31 bytes")
        << InLabels({"0 " + QByteArray(40, 'c')}) << InLabels({"0 " + QByteArray(35, 'c')}) << kAck << QByteArray()
        << 0 << QByteArray("4");
    QTest::newRow("a label changed too") << desk << OutLabels({"3 Desk 2"}) << kAck + OutLabels({"3 Desk 2"})
                                         << OutLabels({"3 Desk 2"}) << 0 << QByteArray("Desk 2");
}

void TestRouterNoop::unchangedLinesAreNotPushed()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, pushed);
    QFETCH(int, output2);
    QFETCH(QByteArray, label);
    MxConfig* b = m_unit->Block();
    // Every row starts from the same state: routes on input 1, labels as numbers.
    for (int j = 0; j < kPorts; ++j) {
        MxMapSet(b->anRouteMap, j, 0);
        const QByteArray number = QByteArray::number(j + 1);
        MxFieldSet(b->acCaptionInput[j], 32, number.constData(), size_t(number.size()));
        MxFieldSet(b->acCaptionOutput[j], 32, number.constData(), size_t(number.size()));
    }

    RouterClient sender, other;
    QVERIFY(sender.Connect());
    QVERIFY(other.Connect());
    for (RouterClient* c : {&sender, &other}) QVERIFY(c->Prelude().endsWith("END PRELUDE:\n\n"));

    sender.Send(before);
    QCOMPARE(sender.Next(), kAck);
    const QByteArray change = sender.Next();
    QVERIFY(!change.isEmpty());
    QCOMPARE(BeforePing(other), change);
    QCOMPARE(BeforePing(sender), QByteArray());

    sender.Send(request);
    QByteArray got = sender.Next();
    if (got == kAck) got += BeforePing(sender);
    QCOMPARE(got, answer);
    QCOMPARE(BeforePing(other), pushed);
    QCOMPARE(MxMapGet(b->anRouteMap, 2), uint16_t(output2));
    QCOMPARE(QByteArray(b->acCaptionOutput[3]), label);
}

QTEST_GUILESS_MAIN(TestRouterNoop)
#include "tst_router_noop.moc"
