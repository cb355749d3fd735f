// mxsim --screenshot: the simulator starts the real unit offscreen, asks it for a
// picture of its window and saves the PNG where it was told; later pictures on
// SIGUSR1 to mxsim. The first request goes out before the unit's window exists
// (--after 0), so it is answered once the window is there.
#include "mxsimroot.h"

#include <QImage>
#include <QProcess>
#include <QtTest>
#include <csignal>

namespace {

const QColor kWindowGrey(0xee, 0xee, 0xee);

class Sim {
public:
    explicit Sim(const QStringList& extra)
    {
        m_root = QString::fromStdString(MxSimRoot::MakeTempDir("mxsim-shot-"));
        m_file = m_root + "-screen.png";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(MX_SIM_BIN, QStringList{"--root", m_root, "--ports", "12", "--screenshot", m_file} + extra);
    }
    ~Sim()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
        QProcess::execute("rm", {"-rf", m_root, m_file});
    }
    QProcess& Proc() { return m_proc; }
    const QString& File() const { return m_file; }
    QByteArray Output()
    {
        m_out += m_proc.readAll();
        return m_out;
    }
    // Waits until mxsim has reported n pictures saved (or ended).
    bool Pictures(int n, int ms = 60000)
    {
        const QByteArray line = "picture of the window: " + m_file.toLocal8Bit();
        QElapsedTimer t;
        t.start();
        while (Output().count(line) < n && t.elapsed() < ms && m_proc.state() == QProcess::Running)
            m_proc.waitForReadyRead(100);
        return Output().count(line) >= n;
    }

private:
    QString m_root, m_file;
    QProcess m_proc;
    QByteArray m_out;
};

} // namespace

class TestSimScreenshot : public QObject {
    Q_OBJECT

private slots:
    void quitsOnceThePictureIsSaved()
    {
        Sim sim({"--after", "0", "--quit"});
        QVERIFY(sim.Proc().waitForStarted(5000));
        const bool ended = sim.Proc().waitForFinished(120000);
        QVERIFY2(ended, sim.Output().constData());
        QVERIFY2(sim.Proc().exitCode() == 0, sim.Output().constData());
        QVERIFY2(sim.Pictures(1, 0), sim.Output().constData());
        const QImage img(sim.File());
        QCOMPARE(img.size(), QSize(1024, 600));
        QCOMPARE(img.pixelColor(512, 92), QColor(0x01, 0xAF, 0xF4));  // the strip under the menu
    }

    void pictureOfTheSwitchPage()
    {
        Sim sim({"--after", "0"});
        QVERIFY(sim.Proc().waitForStarted(5000));
        QVERIFY2(sim.Pictures(1), sim.Output().constData());
        // The switch page is built a moment after the window: pictures are asked for
        // until it shows, past the 800 pixels of the offscreen screen too (the last
        // action button's face at the right edge is not the window grey).
        QImage img(sim.File());
        for (int n = 2; img.pixelColor(950, 560) == kWindowGrey && n < 100; ++n) {
            QVERIFY(kill(pid_t(sim.Proc().processId()), SIGUSR1) == 0);
            QVERIFY2(sim.Pictures(n), sim.Output().constData());
            img = QImage(sim.File());
        }
        QCOMPARE(img.size(), QSize(1024, 600));
        QCOMPARE(img.pixelColor(512, 92), QColor(0x01, 0xAF, 0xF4));
        QVERIFY(img.pixelColor(950, 560) != kWindowGrey);

        QVERIFY(kill(pid_t(sim.Proc().processId()), SIGINT) == 0);
        QVERIFY(sim.Proc().waitForFinished(30000));
        QVERIFY2(sim.Output().contains("unit ended with 0"), sim.Output().constData());
    }
};

QTEST_GUILESS_MAIN(TestSimScreenshot)
#include "tst_simscreenshot.moc"
