// mxsim --screenshot: the simulator starts the real unit offscreen, asks it for a
// picture of its window and saves the PNG where it was told.
#include "mxsimroot.h"

#include <QImage>
#include <QProcess>
#include <QtTest>

class TestSimScreenshot : public QObject {
    Q_OBJECT

private slots:
    void pictureOfTheSwitchPage()
    {
        const QString root = QString::fromStdString(MxSimRoot::MakeTempDir("mxsim-shot-"));
        QVERIFY(!root.isEmpty());
        const QString file = root + "-screen.png";
        QProcess sim;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        sim.setProcessEnvironment(env);
        sim.setProcessChannelMode(QProcess::MergedChannels);
        sim.start(MX_SIM_BIN, {"--root", root, "--ports", "12", "--screenshot", file, "--after", "3", "--quit"});
        QVERIFY(sim.waitForStarted(5000));
        const bool ended = sim.waitForFinished(60000);
        const QByteArray out = sim.readAll();
        if (!ended) sim.kill();
        QVERIFY2(ended, out.constData());
        QVERIFY2(sim.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("picture of the window: " + file.toLocal8Bit()), out.constData());

        const QImage img(file);
        QCOMPARE(img.size(), QSize(1024, 600));
        QCOMPARE(img.pixelColor(512, 92), QColor(0x01, 0xAF, 0xF4));  // the strip under the menu
        // The switch page is there, past the 800 pixels of the offscreen screen too:
        // the last action button's face at the right edge is not the window grey.
        QVERIFY(img.pixelColor(950, 560) != QColor(0xee, 0xee, 0xee));
        QProcess::execute("rm", {"-rf", root, file});
    }
};

QTEST_GUILESS_MAIN(TestSimScreenshot)
#include "tst_simscreenshot.moc"
