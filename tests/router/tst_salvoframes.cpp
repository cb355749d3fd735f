// A change of several outputs reaches the matrix board in one route frame, whichever
// way it comes in: changes are made over and over while the unit commits, and every
// route frame on the matrix pseudo-terminal must show one change whole. Each change
// turns the whole map into "every output on one input" or "input n on output n", so
// a frame cut in the middle of a change shows neither.
#include "../panel/mxpanelrig.h"
#include "../protocols/mxwire.h"
#include "mxuitest.h"
#include "mxretry.h"
#include "routerclient.h"

#include "panel/mxpanelmenu.h"
#include "ui/qmxswitch.h"

#include <QElapsedTimer>
#include <functional>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kFramesToSee = 8;  // each frame is written twice: four commits
constexpr int kDeadlineMs = 90000;

// Route frames read off the matrix port, each checked as it completes.
class FrameCheck {
public:
    FrameCheck(int fd, int ports) : m_fd(fd), m_ports(ports) {}

    void Poll()
    {
        char buf[8192];
        pollfd p = {m_fd, POLLIN, 0};
        while (MxPollRetry(&p, 1, 0) > 0) {
            ssize_t n = MxReadRetry(m_fd, buf, sizeof buf);
            if (n <= 0) break;
            m_pending.append(buf, int(n));
        }
        const int frameLen = 8 + 4 * m_ports + 2;
        for (;;) {
            int at = m_pending.indexOf("F00C0000");
            if (at < 0 || m_pending.size() - at < frameLen) break;
            Check(m_pending.mid(at + 8, 4 * m_ports));
            m_pending.remove(0, at + frameLen);
        }
    }
    // Forgets what came so far (the frames of the set-up).
    void Reset()
    {
        Poll();
        m_frames = 0;
    }
    int Frames() const { return m_frames; }
    const QStringList& Torn() const { return m_torn; }

private:
    void Check(const QByteArray& hex)
    {
        ++m_frames;
        QVector<int> map;
        for (int j = 0; j < m_ports; ++j) map << hex.mid(4 * j, 4).toInt(nullptr, 16);
        bool uniform = true, identity = true;
        for (int j = 0; j < m_ports; ++j) {
            uniform = uniform && map[j] == map[0];
            identity = identity && map[j] == j;
        }
        if (!uniform && !identity) m_torn << QString::fromLatin1(hex);
    }

    int m_fd;
    int m_ports;
    QByteArray m_pending;
    int m_frames = 0;
    QStringList m_torn;
};

// Makes change after change (round 0, 1, 2, ...) until the unit committed enough
// frames, checking each frame; fails on a frame that shows part of a change.
void ChangeUntilFrames(FrameCheck& frames, const std::function<void(int)>& change)
{
    frames.Reset();
    QElapsedTimer t;
    t.start();
    for (int round = 0; frames.Frames() < kFramesToSee && t.elapsed() < kDeadlineMs; ++round) {
        change(round);
        if (QTest::currentTestFailed()) return;
        frames.Poll();
    }
    qInfo("%d frames checked after %lld ms", frames.Frames(), t.elapsed());
    QVERIFY2(frames.Frames() >= kFramesToSee, "the unit sent too few frames");
    QVERIFY2(frames.Torn().isEmpty(), qPrintable("frames with part of a change: " + frames.Torn().join(", ")));
}

// "<input>x1&2&...&<n>." (or with commas), input 1-based.
QByteArray ToSome(int input, int ports, char joint)
{
    QByteArray c = QByteArray::number(input) + 'x';
    for (int o = 1; o <= ports; ++o) c += (o > 1 ? QByteArray(1, joint) : QByteArray()) + QByteArray::number(o);
    return c + '.';
}

QByteArray RoutingSalvo(int round, int ports)
{
    QByteArray b = "VIDEO OUTPUT ROUTING:\n";
    for (int j = 0; j < ports; ++j) b += QByteArray::number(j) + ' ' + QByteArray::number(round % 3 ? round % 7 : j) + '\n';
    return b + '\n';
}

} // namespace

class TestSalvoFrames : public QObject {
    Q_OBJECT
private slots:
    void touchActionButtons();
    void unitWaysIn_data();
    void unitWaysIn();
    void frontPanelAll();

private:
    std::unique_ptr<MxTestUnit> m_unit;
};

// The switch page inside this process, beside a running communication thread that
// commits to the board's matrix port.
void TestSalvoFrames::touchActionButtons()
{
    constexpr int ports = 160;
    MxTestComm comm;
    MxWriteIni(comm.Path("/home/app/config/setup.ini"), {"system/port=" + QString::number(ports)});
    QVERIFY(comm.Start(true));
    QMxSwitch page(nullptr);
    page.setFixedSize(1024, 505);
    page.show();
    FrameCheck frames(comm.Board().Master(MxSimRoot::Matrix), ports);
    // Input k to all, k off all, input n to output n, all off, in turn.
    ChangeUntilFrames(frames, [&](int round) {
        switch (round % 4) {
        case 0:
            MxUiTap(page.InputGroup()->button(round / 4 % ports));
            MxUiTap(page.ActionGroup()->button(0));
            break;
        case 1: MxUiTap(page.ActionGroup()->button(1)); break;
        case 2: MxUiTap(page.ActionGroup()->button(2)); break;
        default: MxUiTap(page.ActionGroup()->button(3)); break;
        }
    });
}

void TestSalvoFrames::unitWaysIn_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("router salvo on 9990") << "router";
    QTest::newRow("text commands over TCP") << "tcp";
    QTest::newRow("text commands over UDP") << "udp";
    QTest::newRow("text commands on a control port") << "serial";
    QTest::newRow("scene recall") << "recall";
}

void TestSalvoFrames::unitWaysIn()
{
    QFETCH(QString, way);
    constexpr int ports = 160;
    if (!m_unit) {
        m_unit.reset(new MxTestUnit);
        m_unit->SetSetup({"system/port=" + QString::number(ports)});
        QVERIFY(m_unit->Start());
    }
    MxTestUnit& unit = *m_unit;
    FrameCheck frames(unit.Matrix(), ports);

    if (way == "router") {
        RouterClient c;
        QVERIFY(c.Connect());
        QVERIFY(!c.Prelude().isEmpty());
        ChangeUntilFrames(frames, [&](int round) {
            c.Send(RoutingSalvo(round, ports));
            QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
            QVERIFY(c.Next().startsWith("VIDEO OUTPUT ROUTING:\n"));
        });
        return;
    }
    const MxWire::Kind kind = way == "udp" ? MxWire::Udp : way == "serial" ? MxWire::Control0 : MxWire::Tcp;
    MxWire wire(unit, kind);
    QVERIFY(wire.ok());
    auto command = [&](const QByteArray& text) {
        wire.Send(text);
        QCOMPARE(wire.Read(3, 10000), QByteArray("OK."));
    };
    if (way == "recall") {
        // Scene 1 every output on input 3, scene 2 input n on output n.
        for (const char* setUp : {"3all.", "save1.", "all1.", "save2."}) command(setUp);
        ChangeUntilFrames(frames, [&](int round) { command(round % 2 ? "recall1." : "recall2."); });
        return;
    }
    ChangeUntilFrames(frames, [&](int round) {
        switch (round % 3) {
        case 0: command(ToSome(round % 9 + 1, ports, way == "udp" ? ',' : '&')); break;
        case 1: command("all1."); break;
        default: command(QByteArray::number(round % 5 + 2) + "all."); break;
        }
    });
}

// The front panel's ALL key, pressed on the keypad board after one input key.
void TestSalvoFrames::frontPanelAll()
{
    m_unit.reset();  // one unit at a time holds the block and the ports
    constexpr int ports = 40;
    MxPanelRig rig;
    QVERIFY(rig.Start({"system/port=" + QString::number(ports)}));
    FrameCheck frames(rig.Unit().Matrix(), ports);
    ChangeUntilFrames(frames, [&](int round) {
        const uint16_t input = uint16_t(round % 2 ? 5 : 2);
        rig.Key(input + 1);
        rig.Key(kKeyAll);
        // The panel thread reads one key per pass: wait until this ALL took effect.
        QVERIFY(rig.WaitFor([&] { return MxMapGet(rig.Block()->anRouteMap, ports - 1) == input; }, 10000));
    });
}

MX_UI_TEST_MAIN(TestSalvoFrames)
#include "tst_salvoframes.moc"
