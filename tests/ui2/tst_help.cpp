// The help viewer over real picture folders, and the help set the build generates.
#include "mxtestunit.h"
#include "mxuitest.h"
#include "ui/qmxhelp.h"
#include "core/qmxcomm.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

class TstHelp : public QObject {
    Q_OBJECT
    std::unique_ptr<MxTestComm> m_unit;
    std::unique_ptr<QWidget> m_page;
    QMxHelp* m_help = nullptr;
    QTemporaryDir m_work;
    QString m_oldDir;

    void Press(int id) { MxTap(m_help->Actions()->button(id)); }
    bool Showing(int page) const
    {
        return m_help->Page() == page &&
               m_help->Picture()->styleSheet().contains(QString("url(./help/%1/%2.png)")
                                                            .arg(QString::fromLatin1(g_mxConfig->acLanguage))
                                                            .arg(page));
    }

private slots:
    void initTestCase()
    {
        // A working folder with three pages in "xx" and an empty folder "yy".
        QVERIFY(m_work.isValid());
        QDir(m_work.path()).mkpath("help/xx");
        QDir(m_work.path()).mkpath("help/yy");
        for (int n = 1; n <= 3; ++n) {
            QImage img(1024, 505, QImage::Format_RGB32);
            img.fill(QColor::fromHsv(n * 90, 200, 200));
            QVERIFY(img.save(m_work.filePath(QString("help/xx/%1.png").arg(n))));
        }
        m_oldDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_work.path()));
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldDir); }

    void init()
    {
        m_unit.reset(new MxTestComm);
        QVERIFY(m_unit->Start());
        MxFieldSet(g_mxConfig->acLanguage, sizeof g_mxConfig->acLanguage, "xx", 2);
        m_page.reset(new QWidget);
        m_page->setFixedSize(1024, 505);
        m_help = new QMxHelp(m_page.get());
        m_page->show();
    }
    void cleanup()
    {
        m_page.reset();
        m_unit.reset();
    }

    void pagesThroughThreePictures()
    {
        QVERIFY(m_help->isHidden());
        QVERIFY(!m_help->Picture()->styleSheet().contains("url("));
        m_help->show();
        QVERIFY(m_help->isVisible());
        QCOMPARE(m_help->geometry(), QRect(0, 0, 1024, 505));
        QVERIFY(Showing(1));
        Press(0);  // "<<" on the first page
        QVERIFY(Showing(1));
        Press(1);
        QVERIFY(Showing(2));
        Press(1);
        QVERIFY(Showing(3));
        Press(1);  // no 4.png: stays
        QVERIFY(Showing(3));
        Press(2);  // "Return"
        QVERIFY(m_help->isHidden());
        m_help->show();
        QVERIFY(Showing(3));
        Press(0);
        QVERIFY(Showing(2));
    }

    void languageWithoutPictures()
    {
        MxFieldSet(g_mxConfig->acLanguage, sizeof g_mxConfig->acLanguage, "yy", 2);
        m_help->show();
        Press(1);
        Press(1);
        QVERIFY(Showing(1));
        QVERIFY(m_help->Picture()->styleSheet().startsWith("background-color: #ffffff;"));
        Press(2);
        QVERIFY(m_help->isHidden());
    }

    // The set the build makes next to the executable: a page per screen, none missing.
    void generatedHelpSet()
    {
        const QDir dir(QString(MX_TEST_DATA_DIR) + "/help/en");
        int pages = 0;
        while (QFile::exists(dir.filePath(QString("%1.png").arg(pages + 1)))) ++pages;
        QCOMPARE(pages, 5);
        for (int n = 1; n <= pages; ++n) {
            QImage img(dir.filePath(QString("%1.png").arg(n)));
            QCOMPARE(img.size(), QSize(1024, 505));
            // A drawing, not an empty page: several colours in use.
            QSet<QRgb> colours;
            for (int y = 0; y < img.height(); y += 7)
                for (int x = 0; x < img.width(); x += 7) colours.insert(img.pixel(x, y));
            QVERIFY2(colours.size() > 8, qPrintable(QString("page %1 looks empty").arg(n)));
        }
        // The switch page's picture is the real page: routes coloured by their input
        // (input 1 red, input 3 yellow-green), not in one blue. Looked for where the
        // diagram is drawn (half size, at 28, 84), above its numbered mark.
        const QImage first(dir.filePath("1.png"));
        auto seen = [&](auto near) {
            for (int y = 84 + 95 / 2; y < 350; ++y)
                for (int x = 28 + 319 / 2; x < 28 + 519 / 2; ++x)
                    if (near(first.pixelColor(x, y))) return true;
            return false;
        };
        QVERIFY(seen([](const QColor& c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; }));
        QVERIFY(seen([](const QColor& c) { return c.green() > 200 && c.red() > 90 && c.red() < 170 && c.blue() < 90; }));
    }
};

QTEST_MAIN(TstHelp)
#include "tst_help.moc"
