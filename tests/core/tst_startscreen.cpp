// The real mxswitch with and without a screen. A board whose panel is broken or
// unplugged (the frame-buffer platform finds no /dev/fb0) keeps its switcher: the
// unit says so in one line and serves the control ports, TCP 5000, UDP and TCP 9990
// without the touch interface; front-panel mode runs its LCD as ever. A picture of
// the screen asked for (SIGUSR1) before the window exists is taken once it does.
#include "../protocols/mxwire.h"
#include "mxtestunit.h"

#include <QImage>
#include <QtTest>
#include <csignal>
#include <unistd.h>

namespace {

// The board's display plugin, pointed at a frame buffer the board root does not have.
QStringList NoScreen(MxTestUnit& unit)
{
    return {"QT_QPA_PLATFORM=linuxfb:fb=" + QString::fromStdString(unit.Path("/dev/fb0"))};
}

bool WaitOutput(MxTestUnit& unit, const QByteArray& text, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!unit.Output().contains(text) && t.elapsed() < ms && unit.Running()) QTest::qWait(20);
    return unit.Output().contains(text);
}

// Input 3 to outputs 1 and 2 and the query, on one way in: empty or what went wrong.
QByteArray RoutesOver(MxTestUnit& unit, MxWire::Kind kind)
{
    MxWire w(unit, kind, 4003);
    if (!w.ok()) return QByteArray("no ") + MxWire::Name(kind);
    w.Send("0all.3x1&2.3?.");
    const QByteArray want = "OK.OK.3x1&2.";
    const QByteArray got = w.Read(want.size(), 20000);
    return got == want ? QByteArray() : MxWire::Name(kind) + QByteArray(": ") + got;
}

} // namespace

class TestStartScreen : public QObject {
    Q_OBJECT
private slots:
    void withoutScreenEveryWayInWorks_data();
    void withoutScreenEveryWayInWorks();
    void pictureAskedForBeforeTheWindow();
};

void TestStartScreen::withoutScreenEveryWayInWorks_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("touch") << QStringList{"system/port=8"}
                           << QByteArray("no screen to show on: the touch interface is off; control ports and network run\n");
    QTest::newRow("front panel") << QStringList{"system/port=8", "system/keypad=1"}
                                 << QByteArray("no screen to show on: the start picture is left out\n");
}

void TestStartScreen::withoutScreenEveryWayInWorks()
{
    QFETCH(QStringList, setup);
    QFETCH(QByteArray, line);
    MxTestUnit unit;
    unit.SetSetup(setup);
    QVERIFY(unit.Start(NoScreen(unit)));
    QVERIFY2(WaitOutput(unit, line), unit.Output().constData());
    QCOMPARE(unit.Output().count("no screen to show on"), 1);

    for (MxWire::Kind k : {MxWire::Tcp, MxWire::Udp, MxWire::Control0, MxWire::Control1}) {
        const QByteArray bad = RoutesOver(unit, k);
        QVERIFY2(bad.isEmpty(), bad.constData());
    }
    const int router = MxWire::ConnectTcp(9990, 20000);
    QVERIFY(router >= 0);
    MxWriteAll(router, "PING:\n\n");
    const QByteArray prelude = MxReadUntil(router, "END PRELUDE:\n\nACK\n\n", 20000);
    close(router);
    QVERIFY2(prelude.contains("Video outputs: 8\n") && prelude.endsWith("ACK\n\n"), prelude.constData());
    const QByteArray frame = "F00C0000" + QByteArray("0002").repeated(2) + QByteArray("FFFF").repeated(6) + "\r\n";
    QVERIFY(MxReadUntil(unit.Matrix(), frame, 20000).contains(frame));

    if (setup.contains("system/keypad=1")) {
        // The LCD is driven over SPI as with a screen.
        const QString spi = QString::fromStdString(unit.Path("/dev/spidev2.0"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(spi).size() > 0, 20000);
    }

    // Nothing to take a picture of: refused in one line, and the unit runs on.
    QVERIFY(kill(pid_t(unit.Pid()), SIGUSR1) == 0);
    QVERIFY2(WaitOutput(unit, "no picture of the screen: "), unit.Output().constData());
    QVERIFY(RoutesOver(unit, MxWire::Tcp).isEmpty());
    const int code = unit.Stop();
    QVERIFY2(code == 0, unit.Output().constData());
}

void TestStartScreen::pictureAskedForBeforeTheWindow()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=8"});
    QVERIFY(unit.Start());
    // "t0" is out, the window is not there yet (it comes after the splash's second).
    QVERIFY(!unit.Output().contains("t1 "));
    const QString picture = QString::fromStdString(unit.Path("/tmp/screen.png"));
    QVERIFY(kill(pid_t(unit.Pid()), SIGUSR1) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(picture) || !unit.Running(), 60000);
    QVERIFY2(unit.Running(), unit.Output().constData());
    QVERIFY(unit.Output().contains("t1 "));
    const QImage image(picture);
    QCOMPARE(image.size(), QSize(1024, 600));
    QCOMPARE(image.pixelColor(512, 92), QColor(0x01, 0xAF, 0xF4));  // the strip under the menu
    QCOMPARE(unit.Stop(), 0);
}

QTEST_GUILESS_MAIN(TestStartScreen)
#include "tst_startscreen.moc"
