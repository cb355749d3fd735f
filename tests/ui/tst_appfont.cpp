// The shipped font: touch mode loads DejaVu Sans from ./fonts beside the executable,
// says so in one line when it cannot, and the style asks for that family.
#include "ui/mxuistyle.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

namespace {

// What f() printed on standard output.
template <typename F> QByteArray Printed(F f)
{
    std::fflush(stdout);
    char name[] = "/tmp/mxfontout-XXXXXX";
    const int fd = mkstemp(name);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    f();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    close(fd);
    unlink(name);
    return text;
}

} // namespace

class TestAppFont : public QObject {
    Q_OBJECT
private slots:
    void loadedFromTheApplicationFolder()
    {
        QVERIFY(QDir::setCurrent(MX_TEST_DATA_DIR));
        bool loaded = false;
        const QByteArray out = Printed([&] { loaded = MxLoadApplicationFonts(); });
        QVERIFY2(loaded, out.constData());
        QCOMPARE(out, QByteArray());
        QCOMPARE(MxApplicationFont().family(), QString("DejaVu Sans"));
        QCOMPARE(MxApplicationFont().weight(), int(QFont::Bold));
        QCOMPARE(QFontInfo(MxApplicationFont()).family(), QString("DejaVu Sans"));
    }

    void missingFolderIsSaidInOneLine()
    {
        QTemporaryDir empty;
        QVERIFY(QDir::setCurrent(empty.path()));
        bool loaded = true;
        const QByteArray out = Printed([&] { loaded = MxLoadApplicationFonts(); });
        QVERIFY(!loaded);
        QCOMPARE(out, QByteArray("can't load the font DejaVu Sans from ./fonts: text is drawn in whatever font the board has\n"));
        QVERIFY(QDir::setCurrent(MX_TEST_DATA_DIR));
    }
};

QTEST_MAIN(TestAppFont)
#include "tst_appfont.moc"
