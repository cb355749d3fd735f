// The page folder: its files are served, nothing outside it ever is, however the
// path is written.
#include "mxwebfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

// Builds a small page folder with a file beside it and links in and out, then asks mxweb for paths
// that must and must not be answered. The files outside or hidden hold marker words, which
// escapes() looks for in the raw reply, so a leak shows whatever the status is. served() goes
// through the ordinary HTTP helper and checks type, beginning and headers. The folder is filled
// before mxweb starts, and no test changes it, so the rows don't depend on each other.
class TestWebFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void served_data();
    void served();
    void escapes_data();
    void escapes();

private:
    MxTestUnit m_unit;
    MxWebProcess m_web;
    QTemporaryDir m_dir;
};

void TestWebFiles::initTestCase()
{
    // <dir>/secret.txt outside, <dir>/page/ the page folder with a link out of it.
    QVERIFY(m_dir.isValid());
    const QString d = m_dir.path();
    QVERIFY(QDir(d).mkpath("page/js") && QDir(d).mkpath("page/.git"));
    // True only if the file opened and took every byte, so a half-made folder stops the set-up.
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(d + "/secret.txt", "secret\n"));
    QVERIFY(write(d + "/page/index.html", "<!doctype html><title>mx</title>\n"));
    QVERIFY(write(d + "/page/js/app.js", "console.log(1);\n"));
    QVERIFY(write(d + "/page/.git/config", "hidden\n"));
    // A relative target is resolved from the link's own folder, so this one leads to secret.txt
    // beside page/. The link to /etc leaves by an absolute path, while inside.js stays within the
    // folder and is expected to be served.
    QVERIFY(symlink("../secret.txt", (d + "/page/out.txt").toLocal8Bit().constData()) == 0);
    QVERIFY(symlink("/etc", (d + "/page/etc").toLocal8Bit().constData()) == 0);
    QVERIFY(symlink("js/app.js", (d + "/page/inside.js").toLocal8Bit().constData()) == 0);
    MxWebPrepareUnit(m_unit);
    QVERIFY(m_unit.Start());
    QVERIFY(m_web.Start(m_unit.Path(""), d + "/page"));
}

void TestWebFiles::cleanupTestCase()
{
    m_web.Stop();
}

void TestWebFiles::served_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("/") << QByteArray("/") << QByteArray("text/html") << QByteArray("<!doctype");
    QTest::newRow("index") << QByteArray("/index.html") << QByteArray("text/html") << QByteArray("<!doctype");
    QTest::newRow("script") << QByteArray("/js/app.js") << QByteArray("text/javascript") << QByteArray("console");
    // %61 is the letter a, so this names /js/app.js: ordinary escapes are decoded before the file
    // is looked up.
    QTest::newRow("encoded") << QByteArray("/js/%61pp.js") << QByteArray("text/javascript") << QByteArray("console");
    QTest::newRow("link inside") << QByteArray("/inside.js") << QByteArray("text/javascript") << QByteArray("console");
}

void TestWebFiles::served()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, start);
    const MxHttpReply r = MxHttp("GET", path);
    QCOMPARE(r.status, 200);
    // Only the beginning is compared, which leaves room for a charset after the type.
    QVERIFY2(r.Header("Content-Type").startsWith(type), r.Header("Content-Type").constData());
    QVERIFY(r.body.startsWith(start));
    QCOMPARE(r.Header("X-Content-Type-Options"), QByteArray("nosniff"));
}

void TestWebFiles::escapes_data()
{
    QTest::addColumn<QByteArray>("path");
    // Covers climbing with "..", plain and with %2e for the dot or %2f for the slash, links that
    // leave the folder, a hidden folder, "." segments, backslashes, a doubled slash, a folder, a
    // missing file and an encoded null byte. In /js/%2e%2e/%2e%2e/secret.txt the first pair goes
    // back to page/ and the second to its parent. /./index.html is refused although the file it
    // names is in the folder.
    for (const char* p : {"/../secret.txt", "/js/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt",
                          "/js/%2e%2e/%2e%2e/secret.txt", "/..%2fsecret.txt", "/%2e%2e%2fsecret.txt",
                          "/out.txt", "/etc/passwd", "/.git/config", "/./index.html", "/js/./app.js",
                          "/..\\secret.txt", "/js\\..\\..\\secret.txt", "//etc/passwd", "/js", "/nothing.html",
                          "/index.html%00.png"})
        QTest::newRow(p) << QByteArray(p);
}

void TestWebFiles::escapes()
{
    QFETCH(QByteArray, path);
    // Sent as written (no client-side clean-up of the path).
    const QByteArray raw = MxHttpRaw("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // "secret" also stands in many of the paths, so a reply that repeats the requested path fails
    // as well. "root:" would come from /etc/passwd.
    QVERIFY2(!raw.contains("secret") && !raw.contains("root:") && !raw.contains("hidden"), raw.constData());
    // The row with the null byte may answer 200; the check on the marker words above still applies
    // to it.
    QVERIFY2(!raw.startsWith("HTTP/1.1 200") || path == "/index.html%00.png", raw.constData());
    QCOMPARE(MxHttp("GET", "/index.html").status, 200);  // and it still serves
}

QTEST_GUILESS_MAIN(TestWebFiles)
#include "tst_web_files.moc"
