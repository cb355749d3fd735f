// The real unit in touch mode: a route made over TCP shows on its screen. The
// screen is read through the unit's own window picture (SIGUSR1); where each button
// sits is taken from the same page built here on the unit's block.
#include "mxuitest.h"
#include "ui/qmxswitch.h"

#include <QFileInfo>
#include <QImage>
#include <QTcpSocket>
#include <csignal>

namespace {

const QColor kChecked(0x01, 0xAF, 0xF4);
const QColor kPlain(0x88, 0x88, 0x88);

} // namespace

class TestTouchUnit : public QObject {
    Q_OBJECT

private:
    // A fresh picture of the unit's window, or a null image.
    QImage Screen(MxTestUnit& unit)
    {
        const QString path = QString::fromStdString(unit.Path("/tmp/screen.png"));
        QFile::remove(path);
        ::kill(pid_t(unit.Pid()), SIGUSR1);
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(path) && t.elapsed() < 20000) QTest::qWait(20);
        return QImage(path);
    }

    // Polls the screen until the pixel of button b (a button of the page built here)
    // has colour c; returns the last colour seen.
    QColor WaitForColour(MxTestUnit& unit, QWidget* page, QAbstractButton* b, const QColor& c, int timeoutMs)
    {
        const QPoint at = b->mapTo(page, b->rect().center() + QPoint(-30, -15)) + QPoint(0, 95);
        QElapsedTimer t;
        t.start();
        QColor seen;
        do {
            const QImage img = Screen(unit);
            if (!img.isNull()) seen = img.pixelColor(at);
            if (seen == c) break;
            QTest::qWait(50);
        } while (t.elapsed() < timeoutMs);
        return seen;
    }

private slots:
    void networkRouteShowsOnTheSwitchPage()
    {
        MxTestUnit unit;
        unit.SetSetup({"system/port=8", "system/keypad=0"});
        QVERIFY(unit.Start());
        QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("t1 "), 20000);

        g_mxConfig = unit.Block();
        std::unique_ptr<QMxSwitch> page(new QMxSwitch(nullptr));
        page->setFixedSize(1024, 505);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));  // laid out: its buttons are where the unit's are

        // Everything on input 2, as the web interface might set it: with input 1
        // selected (the page's start) no output is lit once the page is up.
        for (int o = 0; o < 8; ++o) MxRouteSet(o, 1);
        QAbstractButton* out5 = page->OutputGroup()->button(4);
        QAbstractButton* out4 = page->OutputGroup()->button(3);
        QCOMPARE(WaitForColour(unit, page.get(), page->InputGroup()->button(0), kChecked, 20000), kChecked);
        QCOMPARE(WaitForColour(unit, page.get(), out5, kPlain, 20000), kPlain);

        QTcpSocket tcp;
        tcp.connectToHost(QHostAddress::LocalHost, 5000);
        QVERIFY(tcp.waitForConnected(5000));
        tcp.write("1x5.");
        QByteArray reply;
        QElapsedTimer t;
        t.start();
        while (!reply.contains("OK.") && t.elapsed() < 20000)
            if (tcp.waitForReadyRead(100)) reply += tcp.readAll();
        QCOMPARE(reply, QByteArray("OK."));
        QCOMPARE(MxRouteGet(4), uint16_t(0));

        QCOMPARE(WaitForColour(unit, page.get(), out5, kChecked, 20000), kChecked);
        QCOMPARE(WaitForColour(unit, page.get(), out4, kPlain, 100), kPlain);

        page.reset();
        g_mxConfig = nullptr;
        QCOMPARE(unit.Stop(), 0);
    }
};

MX_UI_TEST_MAIN(TestTouchUnit)
#include "tst_touchunit.moc"
