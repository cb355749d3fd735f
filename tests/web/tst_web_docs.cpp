// The examples of docs/web-api.md replayed against a real unit with mxweb: each
// request as written, each answer's status, and its JSON body compared key by key
// for the keys the document shows; then the WebSocket examples, each message the
// document shows among those the page gets (a block's options are a text command
// sent on TCP 5000 first).
#include "mxdocexamples.h"
#include "mxwebfixture.h"
#include "mxwire.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Reads the examples out of the document and replays them in the order they stand there. The
// "http" blocks come first: their lines are gathered into a request and its expected answer, sent
// with MxHttp and checked with Holds. The "ws" blocks follow, checked against what one open page
// receives. All blocks share one unit and one mxweb, so what an example changes is still there for
// later ones, and moving an example in the document can alter its result.
const QString kDoc = QStringLiteral(MX_TEST_SOURCE_DIR "/docs/web-api.md");

// Whether got holds everything want shows: objects key by key, the rest equal.
bool Holds(const QJsonValue& got, const QJsonValue& want)
{
    // An array is not an object, so it must match whole: {"a":{"b":1}} is held by
    // {"a":{"b":1,"c":2},"d":3}, but [{"b":1}] is not held by [{"b":1,"c":2}].
    if (!want.isObject()) return got == want;
    if (!got.isObject()) return false;
    const QJsonObject g = got.toObject(), w = want.toObject();
    for (auto it = w.begin(); it != w.end(); ++it)
        if (!g.contains(it.key()) || !Holds(g.value(it.key()), it.value())) return false;
    return true;
}

} // namespace

class TestWebDocs : public QObject {
    Q_OBJECT
private slots:
    void examples();
};

void TestWebDocs::examples()
{
    const QList<MxDocExample> blocks = MxDocExamples(MxDocRead(kDoc), "http");
    // Guards against passing with nothing tested if the blocks are no longer found in the
    // document.
    QVERIFY(blocks.size() >= 4);
    MxTestUnit unit;
    MxWebPrepareUnit(unit);
    QVERIFY(unit.Start());
    MxWebProcess web;
    QVERIFY(web.Start(unit.Path("")));

    for (const MxDocExample& b : blocks) {
        // One exchange as gathered so far. An empty method means the next ">" line is a request
        // line; expect holds the status first and then the lines of the JSON body.
        QByteArray method, path, body;
        QList<QByteArray> expect;
        int exchanges = 0;
        // A failed check in here returns from the lambda only, so each call is followed by a look
        // at currentTestFailed().
        auto exchange = [&]() {
            const MxHttpReply r = MxHttp(method, path, body);
            const QString where = QString("line %1: %2 %3").arg(b.line).arg(QString(method)).arg(QString(path));
            QVERIFY2(!expect.isEmpty(), qPrintable(where + ": no answer shown"));
            QVERIFY2(r.status == expect[0].toInt(), qPrintable(where + QString(": status %1").arg(r.status)));
            // An answer of a single line shows just the status, and the body is then not compared.
            if (expect.size() > 1) {
                const QJsonDocument want = QJsonDocument::fromJson(expect.mid(1).join('\n'));
                QVERIFY2(!want.isNull(), qPrintable(where + ": the document's answer is not JSON"));
                QVERIFY2(Holds(QJsonDocument::fromJson(r.body).object(), want.object()),
                         qPrintable(where + ": got " + QString(r.body)));
            }
            ++exchanges;
            // Clearing the method makes the next ">" line a new request; the path is overwritten
            // along with it.
            method.clear();
            body.clear();
            expect.clear();
        };
        for (const MxDocLine& l : b.lines) {
            if (l.kind == ">") {
                // A ">" line after "<" lines ends the exchange before it. For "> GET /a", "< 200",
                // "> GET /b", the first request is sent when the third line is reached.
                if (!expect.isEmpty()) exchange();
                if (QTest::currentTestFailed()) return;
                if (method.isEmpty()) {
                    const QList<QByteArray> words = l.text.split(' ');
                    method = words.value(0);
                    path = words.value(1);
                } else {
                    body += l.text;
                }
            } else if (l.kind == "<") {
                expect.append(l.text);
            } else {
                QFAIL(qPrintable(QString("line %1: %2").arg(b.line).arg(QString(l.kind))));
            }
        }
        // No ">" line follows the last answer, so the final exchange is sent here.
        exchange();
        if (QTest::currentTestFailed()) return;
        QVERIFY(exchanges > 0);
    }

    const QList<MxDocExample> pushes = MxDocExamples(MxDocRead(kDoc), "ws");
    QVERIFY(pushes.size() >= 2);
    // Opened once for all blocks, so messages pushed while one block is handled stay available to
    // the next.
    MxWebSocket page;
    QVERIFY(page.Open());
    for (const MxDocExample& b : pushes) {
        if (!b.options.isEmpty()) {
            MxWire tcp(unit, MxWire::Tcp);
            tcp.Send(b.options.join(' ').toUtf8());
            // The command must have been accepted before its push is waited for.
            QCOMPARE(tcp.Read(3), QByteArray("OK."));
        }
        for (const MxDocLine& l : b.lines) {
            QVERIFY2(l.kind == "<", qPrintable(QString("line %1: a WebSocket example only receives").arg(b.line)));
            const QJsonObject want = QJsonDocument::fromJson(l.text).object();
            // Holds accepts anything for an empty object, so an unreadable example would otherwise
            // pass.
            QVERIFY2(!want.isEmpty(), qPrintable(QString("line %1: not JSON").arg(b.line)));
            // Starts empty, so at least one message is read. Messages that don't match are
            // dropped, which means the document's messages have to arrive in the order shown. The
            // 10 seconds cover the whole search, each read getting only what is left.
            QJsonObject got;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 10000 && !Holds(got, want)) got = page.Next(10000 - int(t.elapsed()));
            QVERIFY2(Holds(got, want), qPrintable(QString("line %1: last message %2").arg(b.line)
                                                      .arg(QString(QJsonDocument(got).toJson()))));
        }
    }
}

QTEST_GUILESS_MAIN(TestWebDocs)
#include "tst_web_docs.moc"
