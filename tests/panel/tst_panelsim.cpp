// The simulator as a virtual front panel, offscreen and driven from its command
// line: keys and infra-red reach the unit, the decoded LCD picture is saved as text
// and PNG, and the keypad indicators follow the unit's indications.
#include "mxlcdpicture.h"
#include "mxsimroot.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestPanelSim : public QObject {
    Q_OBJECT

private slots:
    void drivenFromCommandLine()
    {
        QTemporaryDir dir;
        const QString sim = QFileInfo(MX_TEST_UNIT_BIN).absolutePath() + "/mxsim";
        const QString txt = dir.filePath("switch.txt"), png = dir.filePath("view.png");
        const QString commands = QString(
            "waittext SWITCH; input 2; output 3; ir 5N; waittext 02>; wait 300; lamps; png %1;"
            "page; page; page; waittext VIEW; wait 100; png %2 3; quit").arg(txt, png);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(sim, {"--root", dir.filePath("root"), "--keypad", "1", "--ports", "8", "--panel-do", commands});
        QVERIFY(p.waitForFinished(30000));
        const QByteArray out = p.readAll();
        QVERIFY2(p.exitCode() == 0, out.constData());

        // Outputs 3 and 5 carry input 2: drawn inverted, and lit on the keypad.
        MxLcdPicture pic;
        pic.dots = QString::fromStdString(MxSimRoot::ReadFile(txt.toStdString())).remove('\n').toStdString();
        QVERIFY2(pic.TextAt(35, 15, "03", true) && pic.TextAt(67, 15, "05", true) && pic.TextAt(19, 15, "02"),
                 out.constData());
        QVERIFY2(out.contains("lamps: keys 2 53 55; switch on, scene off, lcd on"), out.constData());

        const QImage view(png);
        QCOMPARE(view.size(), QSize(384, 192));
        QVERIFY2(out.contains("LCD picture saved in " + png.toLocal8Bit()), out.constData());
    }
};

QTEST_GUILESS_MAIN(TestPanelSim)
#include "tst_panelsim.moc"
