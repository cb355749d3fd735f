// Folder names taken from the shared block into picture and help paths: only a
// plain name is used; a path, a traversal or a field without a terminator falls
// back to the default.
#include "core/mxfolder.h"

#include <QtTest>
#include <cstring>

class TestFolderNames : public QObject {
    Q_OBJECT
private slots:
    void name_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QByteArray("night") << QString("night");
        QTest::newRow("dotted") << QByteArray("v1.2") << QString("v1.2");
        QTest::newRow("empty") << QByteArray("") << QString("default");
        QTest::newRow("dot") << QByteArray(".") << QString("default");
        QTest::newRow("dot dot") << QByteArray("..") << QString("default");
        QTest::newRow("up and out") << QByteArray("../../etc") << QString("default");
        QTest::newRow("absolute") << QByteArray("/tmp") << QString("default");
        QTest::newRow("backslash") << QByteArray("a\\b") << QString("default");
        QTest::newRow("no terminator") << QByteArray(512, 'x') << QString(511, 'x');
    }
    void name()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, name);
        char block[512];
        std::memset(block, 0, sizeof block);
        std::memcpy(block, field.constData(), size_t(field.size()));
        QCOMPARE(MxFolderName(block, sizeof block, "default"), name);
    }
};

QTEST_GUILESS_MAIN(TestFolderNames)
#include "tst_foldernames.moc"
