// The sample session of router-protocol.md replayed against a real unit: one
// client connects, sends what the document shows after ">" and must receive exactly
// the lines shown after "<", in order; a block whose info string names a text
// command has that command sent on TCP port 5000 first.
#include "mxdocexamples.h"
#include "mxtestunit.h"
#include "../router/routerclient.h"
#include "../protocols/mxwire.h"

#include <QtTest>
#include <unistd.h>

namespace {

const QString kDoc = QStringLiteral(MX_TEST_SOURCE_DIR "/docs/router-protocol.md");

} // namespace

class TestDocsRouter : public QObject {
    Q_OBJECT
private slots:
    void sampleSession();
};

void TestDocsRouter::sampleSession()
{
    const QList<MxDocExample> blocks = MxDocExamples(MxDocRead(kDoc), "router");
    QVERIFY(blocks.size() >= 3);

    // The unit the document describes.
    MxTestUnit unit;
    unit.SetSetup({"system/port=4", "system/routerid=02A0C5E1F7B3"});
    MxWriteIni(unit.Path("/home/app/config/caption.ini"),
               {"caption/input1=Camera 1", "caption/input2=Camera 2", "caption/input3=Playout",
                "caption/input4=Studio", "caption/output1=Monitor", "caption/output2=Stream",
                "caption/output3=Record", "caption/output4=Wall"});
    QVERIFY(unit.Start());

    RouterClient client;
    QVERIFY(client.Connect());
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
            QByteArray got;
            while (got.size() < expect.size()) {
                QByteArray next = client.Next(20000);
                if (next.isEmpty()) break;
                got += next;
            }
            QVERIFY2(got == expect, qPrintable(QString("line %1: expected\n%2\ngot\n%3")
                                                   .arg(b.line).arg(QString(expect)).arg(QString(got))));
            expect.clear();
        };
        for (const MxDocLine& l : b.lines) {
            if (l.kind == ">") {
                if (!expect.isEmpty()) exchange();
                send += l.text + '\n';
            } else if (l.kind == "<") {
                expect += l.text + '\n';
            } else {
                QFAIL(qPrintable(QString("line %1: %2").arg(b.line).arg(QString(l.kind))));
            }
        }
        exchange();
        if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(client.Drain(300), QByteArray());  // and nothing more than the document shows
}

QTEST_GUILESS_MAIN(TestDocsRouter)
#include "tst_docs_router.moc"
