// The sample session of swp08.md replayed against a real unit: one client connects,
// sends what the document shows after ">" and must receive exactly the bytes shown
// after "<", in order, ACKing every message as a client does; a block whose info
// string names a text command has that command sent on TCP port 5000 first.
#include "mxdocexamples.h"
#include "mxtestunit.h"
#include "../protocols/mxwire.h"
#include "../swp08/swp08client.h"

#include <QtTest>

namespace {

const QString kDoc = QStringLiteral(MX_TEST_SOURCE_DIR "/docs/swp08.md");

} // namespace

class TestDocsSwp08 : public QObject {
    Q_OBJECT
private slots:
    void sampleSession();
};

void TestDocsSwp08::sampleSession()
{
    const QList<MxDocExample> blocks = MxDocExamples(MxDocRead(kDoc), "swp08");
    QVERIFY(blocks.size() >= 3);

    // The unit the document describes.
    constexpr int ports = 160;
    MxTestUnit unit;
    unit.SetSetup({"system/port=" + QString::number(ports)});
    MxWriteIni(unit.Path("/home/app/config/caption.ini"),
               {QString::fromUtf8("caption/input2=Bühne"), "caption/output1=Monitor"});
    QVERIFY(unit.Start());
    for (int j = 0; j < ports; ++j) MxMapSet(unit.Block()->anRouteMap, j, uint16_t(j == 4 ? 130 : j));

    Swp08Client client;
    QVERIFY(client.Connect());
    // Taken by the unit (its answer names the map as written): the session starts here.
    client.Send(Hex("10 02 01 00 00 04 04 F7 10 03"));
    QCOMPARE(HexOf(client.NextBytes(13)), QByteArray("10 06 10 02 03 00 01 04 02 05 F1 10 03"));

    for (const MxDocExample& b : blocks) {
        if (!b.options.isEmpty()) {
            MxWire tcp(unit, MxWire::Tcp);
            QVERIFY(tcp.ok());
            tcp.Send(b.options.join(' ').toUtf8());
            QCOMPARE(tcp.Read(3, 20000), QByteArray("OK."));
        }
        QByteArray send, expect;
        auto exchange = [&]() {
            if (!send.isEmpty()) client.Send(send);
            send.clear();
            const QByteArray got = client.NextBytes(expect.size());
            QVERIFY2(got == expect, qPrintable(QString("line %1: expected\n%2\ngot\n%3")
                                                   .arg(b.line)
                                                   .arg(QString(HexOf(expect)), QString(HexOf(got)))));
            expect.clear();
        };
        for (const MxDocLine& l : b.lines) {
            if (l.kind == ">") {
                if (!expect.isEmpty()) exchange();
                send += Hex(l.text.constData());
            } else if (l.kind == "<") {
                expect += Hex(l.text.constData());
            } else {
                QFAIL(qPrintable(QString("line %1: %2").arg(b.line).arg(QString(l.kind))));
            }
        }
        exchange();
        if (QTest::currentTestFailed()) return;
    }
    // And nothing more than the document shows.
    client.Send(Hex("10 02 01 00 00 00 04 FB 10 03"));
    QCOMPARE(HexOf(client.NextBytes(13)), QByteArray("10 06 10 02 03 00 00 00 00 05 F8 10 03"));
}

QTEST_GUILESS_MAIN(TestDocsSwp08)
#include "tst_docs_swp08.moc"
