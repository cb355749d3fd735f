// Power cut: the unit is killed with SIGKILL at a random moment while route
// commits, scene saves, caption saves and settings saves run, then started again.
// Every stored file must be its old or its new content (scene files, written in
// place, hold one whole map), the unit must always start, and it must come back
// with a routing it had committed. MX_POWERCUT_ITERATIONS sets the number of cuts
// (default 40; the figure in docs/reliability.md comes from 300).
#include "reliabilitytest.h"

#include <QSettings>
#include <QtTest>

namespace {

constexpr int kPorts = 8;
constexpr int kScenes = 10;

int Iterations()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MX_POWERCUT_ITERATIONS", &ok);
    return ok && n > 0 ? n : 40;
}

// A map as the traffic below leaves it: every output on the same input, 0..7.
bool UniformMap(const QByteArray& bytes)
{
    if (bytes.size() != 2 * kPorts) return false;
    for (int j = 0; j < kPorts; ++j)
        if (bytes[2 * j] != bytes[0] || bytes[2 * j + 1] != 0 || uchar(bytes[0]) >= kPorts) return false;
    return true;
}

QByteArray RouteFrame(const QByteArray& map)
{
    QByteArray f("F00C0000");
    for (int j = 0; j < kPorts; ++j)
        f += QByteArray::number(uchar(map[2 * j]) | (uchar(map[2 * j + 1]) << 8), 16).toUpper().rightJustified(4, '0');
    return f + "\r\n";
}

// What a file may hold after a cut; empty when it is as it may be. A caption file
// that no round has written yet is not there at all, and that is no damage; once
// written it must stay (it is replaced whole, never removed).
QString CheckFiles(MxTestUnit& u, bool captionsWritten)
{
    QSettings setup(QString::fromStdString(u.Path("/home/app/config/setup.ini")), QSettings::IniFormat);
    if (setup.status() != QSettings::NoError) return "setup.ini unreadable";
    if (setup.value("system/port").toInt() != kPorts || setup.value("system/scene").toInt() != kScenes)
        return "setup.ini lost its keys: " + QString::fromLatin1(MxFile(u.Path("/home/app/config/setup.ini")));
    const int beep = setup.value("system/beep").toInt();
    if (beep != 0 && beep != 1) return "setup.ini beep " + QString::number(beep);

    const QString captionFile = QString::fromStdString(u.Path("/home/app/config/caption.ini"));
    if (!QFile::exists(captionFile) && captionsWritten) return "caption.ini gone";
    QSettings captions(captionFile, QSettings::IniFormat);
    for (int i = 1; i <= kPorts && QFile::exists(captionFile); ++i) {
        const QString in = captions.value(QString("caption/input%1").arg(i)).toString();
        const QString out = captions.value(QString("caption/output%1").arg(i)).toString();
        if (out != QString::number(i)) return "caption.ini output" + QString::number(i) + "=" + out;
        if (i > 1 && in != QString::number(i)) return "caption.ini input" + QString::number(i) + "=" + in;
        if (i == 1 && in != "1" && !in.startsWith("Cam")) return "caption.ini input1=" + in;
    }
    for (const char* net : {"/etc/eth0.conf", "/etc/eth1.conf"}) {
        QSettings f(QString::fromStdString(u.Path(net)), QSettings::IniFormat);
        if (QFile::exists(QString::fromStdString(u.Path(net))) && f.value("IP/ADDRESS").toString().isEmpty())
            return QString(net) + " lost its address";
    }
    if (!UniformMap(MxFile(u.Path("/home/app/data/scene0")))) return "scene0 " + MxFile(u.Path("/home/app/data/scene0")).toHex();
    for (int k = 1; k <= 3; ++k) {
        const std::string scene = u.Path(MxStorePathFor("/home/app/data/scene%d", k).c_str());
        if (QFile::exists(QString::fromStdString(scene)) && !UniformMap(MxFile(scene))) return "scene" + QString::number(k);
        const std::string list = u.Path(MxStorePathFor("/home/app/data/splice%d.ini", k).c_str());
        if (QFile::exists(QString::fromStdString(list)) && MxFile(list) != QByteArray(4 * kPorts, '\0'))
            return "splice" + QString::number(k) + ".ini";
    }
    return QString();
}

} // namespace

class TestPowerCut : public QObject {
    Q_OBJECT
private slots:
    void killAtRandomMoments();
};

void TestPowerCut::killAtRandomMoments()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=8", "system/scene=10"});
    QVERIFY(unit.Start());
    {
        MxWire w(unit, MxWire::Control0);
        QCOMPARE(MxAsk(w, "1all.", 3), QByteArray("OK."));
        QTRY_VERIFY_WITH_TIMEOUT(UniformMap(MxFile(unit.Path("/home/app/data/scene0"))), 20000);
    }

    MxBytes rnd(1812);
    const int iterations = Iterations();
    int restarts = 0;
    bool captionsWritten = false;
    int seenCaptions = 0, seenSettings = 0, seenScenes = 0, seenCommits = 0;
    for (int it = 0; it < iterations; ++it) {
        // A burst of saving traffic on three ways in, none of it waiting for replies.
        MxWire serial(unit, MxWire::Control0);
        MxWire tcp(unit, MxWire::Tcp);
        const int router = MxWire::ConnectTcp(9990, 20000);
        QByteArray s, t, r;
        for (int k = 0; k < 12; ++k) {
            const int input = 1 + int(rnd.Next() % kPorts);
            s += QByteArray::number(input) + "all.save" + QByteArray::number(1 + rnd.Next() % 3) + "." +
                 (rnd.Next() & 1 ? "beepon." : "beepoff.");
            t += QByteArray::number(1 + rnd.Next() % kPorts) + "all.";
            r += "INPUT LABELS:\n0 Cam" + QByteArray::number(rnd.Next() % 1000) + "\n\n";
        }
        serial.Send(s);
        tcp.Send(t);
        if (router >= 0) MxWriteAll(router, r);
        // Half the cuts come early (the saves of the burst), half after the commit
        // hold-off that follows the start, when the burst's routes are committed. The
        // moment is random on purpose: nothing is waited for.
        QTest::qWait(int(rnd.Next() % 450) + (it % 2 ? 500 : 0));
        QVERIFY(kill(pid_t(unit.Pid()), SIGKILL) == 0);
        if (router >= 0) close(router);
        QTRY_VERIFY_WITH_TIMEOUT(!unit.Running(), 5000);

        const QString bad = CheckFiles(unit, captionsWritten);
        QVERIFY2(bad.isEmpty(), qPrintable(QString("cut %1: %2").arg(it).arg(bad)));
        const QByteArray committed = MxFile(unit.Path("/home/app/data/scene0"));
        // What the cuts interrupted: each store must have been saved in some round.
        seenCaptions += MxFile(unit.Path("/home/app/config/caption.ini")).contains("=Cam");
        captionsWritten = captionsWritten || QFile::exists(QString::fromStdString(unit.Path("/home/app/config/caption.ini")));
        seenSettings += MxFile(unit.Path("/home/app/config/setup.ini")).contains("beep=");
        seenScenes += QFile::exists(QString::fromStdString(unit.Path("/home/app/data/scene2")));
        seenCommits += committed != MxFile(unit.Path("/home/app/data/scene0.before"));
        QVERIFY(MxSimRoot::WriteFile(unit.Path("/home/app/data/scene0.before"), committed.toStdString()));

        // Commands the cut left unread on the serial line would be carried out by the
        // next start: the line is replaced, as the power cut takes the controller too.
        QVERIFY(unit.Board().ReplaceUart(MxSimRoot::Control0));
        // So is the matrix port: frames the killed unit sent, some perhaps still on
        // their way through the old line, stay there.
        QVERIFY(unit.Board().ReplaceUart(MxSimRoot::Matrix));
        QVERIFY2(unit.Restart(), unit.Output().right(2000).constData());
        ++restarts;
        // It comes back with the routing last committed, and sends it at once.
        const QByteArray frame = RouteFrame(committed);
        QCOMPARE(MxReadUntil(unit.Matrix(), frame, 20000).left(frame.size()), frame);
    }
    qInfo("power cuts: %d, restarts: %d, every file old or new after each; rounds after which the captions, the "
          "settings, scene 2 and a new commit were on disk: %d, %d, %d, %d",
          iterations, restarts, seenCaptions, seenSettings, seenScenes, seenCommits);
    QVERIFY(seenCaptions > 0 && seenSettings > 0 && seenScenes > 0 && seenCommits > 0);
    const int code = unit.Stop();
    QVERIFY2(code == 0, unit.Output().right(2000).constData());
}

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"
