// The examples of docs/web-api.md replayed against a real unit with mxweb: each
// request as written, each answer's status, and its JSON body compared key by key
// for the keys the document shows.
#include "mxdocexamples.h"
#include "mxwebfixture.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

const QString kDoc = QStringLiteral(MX_TEST_SOURCE_DIR "/docs/web-api.md");

// Whether got holds everything want shows: objects key by key, the rest equal.
bool Holds(const QJsonValue& got, const QJsonValue& want)
{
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
    QVERIFY(blocks.size() >= 4);
    MxTestUnit unit;
    MxWebPrepareUnit(unit);
    QVERIFY(unit.Start());
    MxWebProcess web;
    QVERIFY(web.Start(unit.Path("")));

    for (const MxDocExample& b : blocks) {
        QByteArray method, path, body;
        QList<QByteArray> expect;
        int exchanges = 0;
        auto exchange = [&]() {
            const MxHttpReply r = MxHttp(method, path, body);
            const QString where = QString("line %1: %2 %3").arg(b.line).arg(QString(method)).arg(QString(path));
            QVERIFY2(!expect.isEmpty(), qPrintable(where + ": no answer shown"));
            QVERIFY2(r.status == expect[0].toInt(), qPrintable(where + QString(": status %1").arg(r.status)));
            if (expect.size() > 1) {
                const QJsonDocument want = QJsonDocument::fromJson(expect.mid(1).join('\n'));
                QVERIFY2(!want.isNull(), qPrintable(where + ": the document's answer is not JSON"));
                QVERIFY2(Holds(QJsonDocument::fromJson(r.body).object(), want.object()),
                         qPrintable(where + ": got " + QString(r.body)));
            }
            ++exchanges;
            method.clear();
            body.clear();
            expect.clear();
        };
        for (const MxDocLine& l : b.lines) {
            if (l.kind == ">") {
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
        exchange();
        if (QTest::currentTestFailed()) return;
        QVERIFY(exchanges > 0);
    }
}

QTEST_GUILESS_MAIN(TestWebDocs)
#include "tst_web_docs.moc"
