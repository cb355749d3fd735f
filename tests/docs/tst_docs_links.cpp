// Every relative link of the documents and the README leads to a file of the tree.
#include "mxdocexamples.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

class TestDocsLinks : public QObject {
    Q_OBJECT
private slots:
    void linksLeadToFiles_data();
    void linksLeadToFiles();
};

void TestDocsLinks::linksLeadToFiles_data()
{
    QTest::addColumn<QString>("document");
    const QString root = QStringLiteral(MX_TEST_SOURCE_DIR);
    QTest::newRow("README.md") << root + "/README.md";
    // Only the Markdown files directly in docs get a row; subfolders are not searched.
    for (const QString& f : QDir(root + "/docs").entryList({"*.md"}, QDir::Files))
        QTest::newRow(qPrintable(f)) << root + "/docs/" + f;
}

void TestDocsLinks::linksLeadToFiles()
{
    QFETCH(QString, document);
    const QString text = QString::fromUtf8(MxDocRead(document));
    // A document that could not be read has no links and would otherwise pass.
    QVERIFY(!text.isEmpty());
    // Links are resolved from the document's own folder, not from the working directory of the
    // test.
    const QDir base = QFileInfo(document).dir();
    // The target may not contain a colon, which leaves out web addresses, and needs a character
    // before any "#", which leaves out links within the page. "](protocol.md#udp)" gives
    // "protocol.md"; the anchor itself is not checked.
    QRegularExpression link(QStringLiteral("\\]\\(([^)#:]+)(#[^)]*)?\\)"));
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QString target = it.next().captured(1);
        QVERIFY2(QFileInfo::exists(base.filePath(target)), qPrintable(document + ": " + target));
    }
}

QTEST_GUILESS_MAIN(TestDocsLinks)
#include "tst_docs_links.moc"
