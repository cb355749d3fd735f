// The sweep: under each stored operation (a scene save, a recall, a router block on
// 9990, a salvo over UDP), fail call N of one kind (store open, write, fsync and
// rename; a write of the matrix port; send; accept) for N = 1, 2, ... until the
// operation makes fewer than N such calls. After each run: every store holds the
// old or the new state whole and the new one once the reply said OK (failed writes
// land later), setup.ini is byte for byte as it was, no temporary file is left, the
// scene files parse, the live map is the last frame at the matrix port and scene0,
// and TCP 5000, 9990 and UDP answer. Prints one table row per kind.
#include "sweeptest.h"
#include "../protocols/mxwire.h"
#include "../router/routerclient.h"
#include "core/mxconfig.h"

#include <QDirIterator>
#include <QSettings>
#include <QtTest>
#include <map>
#include <poll.h>

namespace {

constexpr int kPorts = 8;
constexpr int kMaxN = 40;  // a bound on the sweep of one kind; the table says when it was reached

QByteArray Uniform(int input)
{
    QByteArray m;
    for (int j = 0; j < kPorts; ++j) m += char(input) + QByteArray(1, '\0');
    return m;
}

QByteArray FileBytes(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

struct Kind {
    const char* name;   // as the table shows it
    QByteArray fault;   // the fault line without nth
};

// What the unit must show once the operation is done (or kept the old state).
struct State {
    QByteArray map;                              // live map, uint16 LE per output
    std::map<std::string, QByteArray> files;     // board path -> bytes
    QString outputLabel;                         // caption of output 1, when set
    int scene = 0;                               // a scene whose file and block copy must agree
};

} // namespace

class TestSweep : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void save();
    void recall();
    void routerBlock();
    void salvo();

private:
    // Runs the sweep of op over kinds. prepare(i) readies run i (no fault armed) and
    // returns the state before it; expect(i) is the state after; carryOut(i) carries the
    // operation out and returns its reply.
    void Sweep(const char* op, const QList<Kind>& kinds, const std::function<State(int)>& prepare,
               const std::function<State(int)>& expect, const std::function<QByteArray(int)>& carryOut,
               const QByteArray& okReply);
    // Empty when the unit shows state (within a few seconds), else what differs.
    QString Settled(const State& state, int waitMs);
    QString Differs(const State& state);
    QString WaysAnswer();
    QByteArray LiveMap();
    void DrainMatrix();
    QByteArray Tcp(const QByteArray& cmd, int replyBytes, int timeoutMs);
    QByteArray TcpReply(const QByteArray& cmd, int timeoutMs);  // one reply, to its dot
    QString Unsettled(const State& s);  // Settled's checks, once

    std::unique_ptr<MxTestUnit> m_unit;
    std::unique_ptr<MxFaultHook> m_hook;
    QByteArray m_matrix;  // everything the matrix port carried
    QByteArray m_setup;   // setup.ini as it was at start
};

void TestSweep::init()
{
    m_unit.reset(new MxTestUnit);
    m_unit->SetSetup({QString("system/port=%1").arg(kPorts), "system/scene=10"});
    QVERIFY2(m_unit->Start(), m_unit->Output().constData());
    m_hook.reset(new MxFaultHook(*m_unit));
    m_matrix.clear();
    m_setup = FileBytes(m_unit->Path("/home/app/config/setup.ini"));
}

void TestSweep::cleanup()
{
    m_hook.reset();
    QCOMPARE(m_unit->Stop(), 0);
    m_unit.reset();
}

QByteArray TestSweep::LiveMap()
{
    return QByteArray(reinterpret_cast<const char*>(m_unit->Block()->anRouteMap), 2 * kPorts);
}

void TestSweep::DrainMatrix()
{
    pollfd p = {m_unit->Matrix(), POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n <= 0) break;
        m_matrix.append(buf, int(n));
    }
    if (m_matrix.size() > 65536) m_matrix = m_matrix.right(8192);
}

QByteArray TestSweep::Tcp(const QByteArray& cmd, int replyBytes, int timeoutMs)
{
    const int fd = MxWire::ConnectTcp(5000, timeoutMs);
    if (fd < 0) return "(no connection)";
    MxWriteAll(fd, cmd);
    const QByteArray got = MxReadBytes(fd, replyBytes, timeoutMs);
    ::close(fd);
    return got;
}

QByteArray TestSweep::TcpReply(const QByteArray& cmd, int timeoutMs)
{
    const int fd = MxWire::ConnectTcp(5000, timeoutMs);
    if (fd < 0) return "(no connection)";
    MxWriteAll(fd, cmd);
    const QByteArray got = MxReadUntil(fd, ".", timeoutMs);
    ::close(fd);
    return got;
}

QString TestSweep::Differs(const State& s)
{
    DrainMatrix();
    const QByteArray live = LiveMap();
    if (live != s.map) return "live map " + live.toHex() + ", not " + s.map.toHex();
    const QByteArray frame = MxLastFrameMap(m_matrix, kPorts);
    if (frame != live) return "last frame " + frame.toHex() + ", live map " + live.toHex();
    const QByteArray scene0 = FileBytes(m_unit->Path("/home/app/data/scene0"));
    if (scene0 != live) return "scene0 " + scene0.toHex() + ", live map " + live.toHex();
    for (const auto& f : s.files) {
        const QByteArray now = FileBytes(m_unit->Path(f.first.c_str()));
        if (now != f.second) return QString::fromStdString(f.first) + " holds " + now.toHex() + ", not " + f.second.toHex();
    }
    if (s.scene > 0) {
        const QByteArray block(reinterpret_cast<const char*>(MxMapBytes(m_unit->Block(), s.scene)), 2 * kPorts);
        const QByteArray file = FileBytes(m_unit->Path(QString("/home/app/data/scene%1").arg(s.scene).toStdString().c_str()));
        if (block != file) return QString("scene%1 holds %2, its copy in the block %3").arg(s.scene).arg(QString(file.toHex()), QString(block.toHex()));
    }
    if (!s.outputLabel.isEmpty()) {
        QSettings captions(QString::fromStdString(m_unit->Path("/home/app/config/caption.ini")), QSettings::IniFormat);
        const QString label = captions.value("caption/output1").toString();
        if (label != s.outputLabel) return "caption.ini output1=" + label;
    }
    return QString();
}

QString TestSweep::Settled(const State& s, int waitMs)
{
    QElapsedTimer t;
    t.start();
    QString why;
    // Failed writes land on the store's pace, and a write still in flight has its
    // temporary file: both are waited for; a file left behind stays and is told.
    while (!(why = Unsettled(s)).isEmpty() && t.elapsed() < waitMs) QTest::qWait(10);
    return why;
}

QString TestSweep::Unsettled(const State& s)
{
    const QString why = Differs(s);
    if (!why.isEmpty()) return why;
    // Nothing else stored changed or broke.
    if (FileBytes(m_unit->Path("/home/app/config/setup.ini")) != m_setup) return "setup.ini changed";
    const QString root = QString::fromStdString(m_unit->Path("/home"));
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(".tmp-")) return "temporary file left: " + path;
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith("scene") && QFileInfo(path).size() != 2 * kPorts) return name + " does not parse";
    }
    return QString();
}

QString TestSweep::WaysAnswer()
{
    const QByteArray live = LiveMap();
    const int input = uchar(live[0]) + 1;
    QByteArray outputs;
    for (int j = 0; j < kPorts; ++j)
        if (uchar(live[2 * j]) + 1 == input && live[2 * j + 1] == 0) outputs += (outputs.isEmpty() ? "" : "&") + QByteArray::number(j + 1);
    const QByteArray query = QByteArray::number(input) + "?.";
    const QByteArray want = QByteArray::number(input) + "x" + outputs + ".";
    const QByteArray tcp = Tcp(query, want.size(), 5000);
    if (tcp != want) return "TCP 5000: " + tcp + ", not " + want;
    MxWire udp(*m_unit, MxWire::Udp, 4003);
    udp.Send(query);
    const QByteArray u = udp.Read(want.size(), 5000);
    if (u != want) return "UDP 4003: " + u + ", not " + want;
    RouterClient c;
    if (!c.Connect() || !c.Prelude(5000).contains("VIDEO OUTPUT ROUTING:\n0 " + QByteArray::number(input - 1) + "\n"))
        return "9990: no prelude with the live map";
    return QString();
}

void TestSweep::Sweep(const char* op, const QList<Kind>& kinds, const std::function<State(int)>& prepare,
                      const std::function<State(int)>& expect, const std::function<QByteArray(int)>& carryOut,
                      const QByteArray& okReply)
{
    int i = 0;
    QStringList table;
    for (const Kind& kind : kinds) {
        std::map<QString, int> outcomes;
        int n = 1;
        for (; n <= kMaxN; ++n) {
            const int run = i++;
            const State before = prepare(run);
            QString why = Settled(before, 10000);
            QVERIFY2(why.isEmpty(), qPrintable(QString("%1 %2 N=%3, before: %4").arg(op, kind.name).arg(n).arg(why)));
            QByteArray line = kind.fault;
            line.insert(line.indexOf(' '), " nth=" + QByteArray::number(n));  // before the path, which ends the line
            QVERIFY(m_hook->Arm(line + "\n"));
            const QByteArray reply = carryOut(run);
            const bool ok = reply == okReply;
            const State after = expect(run);
            // Still armed while the frame and the stores follow the reply (after the
            // hold-off, on the store's pace), so that their calls count too.
            Settled(after, ok ? 10000 : 3000);
            QByteArray report;
            QVERIFY(m_hook->Arm("", &report));
            int seen = 0, failed = 0;
            QVERIFY2(MxFaultHook::Counts(report, &seen, &failed), report.constData());
            // A reply other than OK may have kept the old state; either is whole.
            // The new state, or (no OK: a scene that could not be written stays what
            // it was on disk and in the block) the old one, whole.
            const bool oldMayStay = !ok;
            bool landed = false, kept = false;
            QElapsedTimer t;
            t.start();
            while (!(landed = Differs(after).isEmpty()) && !(kept = oldMayStay && Differs(before).isEmpty()) &&
                   t.elapsed() < 10000)
                QTest::qWait(10);  // a failed write is tried again on the store's pace
            why = Settled(kept ? before : after, 5000);
            QVERIFY2(why.isEmpty(), qPrintable(QString("%1, %2 failed at call %3 (reply %4): %5")
                                                   .arg(op, kind.name).arg(n).arg(QString::fromLatin1(reply.toHex()), why)));
            why = WaysAnswer();
            QVERIFY2(why.isEmpty(), qPrintable(QString("%1, %2 failed at call %3: %4").arg(op, kind.name).arg(n).arg(why)));
            QVERIFY2(m_unit->Running(), m_unit->Output().right(2000).constData());
            if (failed == 0) break;  // the operation made fewer than n such calls
            ++outcomes[QString("%1, %2").arg(ok ? "reply OK" : reply.isEmpty() ? "no reply" : "reply " + QString(reply))
                           .arg(landed ? "new state stored" : "old state kept")];
        }
        QStringList said;
        for (const auto& o : outcomes) said << QString("%1 x%2").arg(o.first).arg(o.second);
        const QString calls = n > kMaxN ? QString("1..%1 (bound)").arg(kMaxN) : n == 1 ? QString("none made") : QString("1..%1").arg(n - 1);
        table << QString("| %1 | %2 | %3 | %4 |").arg(op, kind.name, calls, said.join("; "));
    }
    for (const QString& row : table) std::printf("%s\n", qPrintable(row));
    std::fflush(stdout);
}

namespace {

QList<Kind> StoreKinds()
{
    return {{"store open EMFILE", "open err=EMFILE path=/home/"},
            {"store write ENOSPC", "write err=ENOSPC path=/home/"},
            {"store fsync EIO", "fsync err=EIO path=/home/"},
            {"store rename EIO", "rename err=EIO path=/home/"}};
}

QList<Kind> MatrixKinds()
{
    return {{"matrix write EIO", "write err=EIO path=ttymxc2"}, {"matrix write short", "write short=3 path=ttymxc2"}};
}

QList<Kind> TcpKinds(const char* port)
{
    const QByteArray p = port;
    return {{"send EAGAIN", "send err=EAGAIN path=tcp:" + p + " peer"},
            {"send short", "send short=1 path=tcp:" + p + " peer"},
            {"accept EMFILE", "accept err=EMFILE path=tcp:" + p}};
}

} // namespace

void TestSweep::save()
{
    const std::string scene = "/home/app/data/scene3";
    QCOMPARE(Tcp("save3.", 3, 5000), QByteArray("OK."));  // the file exists from here on
    QByteArray stored = FileBytes(m_unit->Path(scene.c_str()));
    auto prepare = [&](int i) {
        const int input = i % 7 + 1;
        const QByteArray cmd = QByteArray::number(input) + "all.";
        if (Tcp(cmd, 3, 5000) != "OK.") qWarning("no OK for %s", cmd.constData());
        stored = FileBytes(m_unit->Path(scene.c_str()));
        State s{Uniform(input - 1), {{scene, stored}}, {}, 3};
        return s;
    };
    auto expect = [&](int i) {
        State s{Uniform(i % 7), {{scene, Uniform(i % 7)}}, {}, 3};
        return s;
    };
    // "OK." or "ERR.": read to the dot. An OK must mean the scene was stored.
    Sweep("save", StoreKinds() + TcpKinds("5000"), prepare, expect, [&](int) { return TcpReply("save3.", 5000); }, "OK.");
}

void TestSweep::recall()
{
    // Scene 3 all on input 2, scene 4 all on input 5; the runs recall them in turn.
    for (const QByteArray& cmd : {QByteArray("2all.save3."), QByteArray("5all.save4.")})
        QCOMPARE(Tcp(cmd, 6, 5000), QByteArray("OK.OK."));
    auto sceneMap = [](int i) { return Uniform(i % 2 ? 4 : 1); };
    auto prepare = [&](int i) {
        State s{sceneMap(i + 1), {}, {}};
        return s;
    };
    auto expect = [&](int i) {
        State s{sceneMap(i), {{"/home/app/data/scene3", Uniform(1)}, {"/home/app/data/scene4", Uniform(4)}}, {}};
        return s;
    };
    auto run = [&](int i) { return Tcp(i % 2 ? "recall4." : "recall3.", 3, 5000); };
    // Run 0 recalls scene 3 after the live map of scene 4.
    QCOMPARE(Tcp("recall4.", 3, 5000), QByteArray("OK."));
    Sweep("recall", StoreKinds() + MatrixKinds() + TcpKinds("5000"), prepare, expect, run, "OK.");
}

void TestSweep::routerBlock()
{
    QByteArray live = Uniform(0);
    auto prepare = [&](int) {
        State s{live, {}, {}};
        return s;
    };
    auto expect = [&](int i) {
        QByteArray m = live;
        m[0] = char(i % 7 + 1);
        State s{m, {}, QString("Stage %1").arg(i)};
        return s;
    };
    auto run = [&](int i) {
        RouterClient c;
        if (!c.Connect() || c.Prelude(5000).isEmpty()) return QByteArray("(no prelude)");
        c.Send("VIDEO OUTPUT ROUTING:\n0 " + QByteArray::number(i % 7 + 1) + "\n\nOUTPUT LABELS:\n0 Stage " +
               QByteArray::number(i) + "\n\n");
        // Two ACKs and the two changed blocks, the pushes possibly after both ACKs.
        QByteArray seen;
        int acks = 0;
        bool routes = false, labels = false;
        QElapsedTimer t;
        t.start();
        while (!(acks == 2 && routes && labels) && t.elapsed() < 5000) {
            const QByteArray b = c.Next(int(qMax<qint64>(1, 5000 - t.elapsed())));
            if (b.isEmpty()) break;
            acks += b == "ACK\n\n";
            routes |= b.startsWith("VIDEO OUTPUT ROUTING:");
            labels |= b.startsWith("OUTPUT LABELS:");
            seen += b.left(b.indexOf('\n')) + " ";
        }
        live = expect(i).map;
        return acks == 2 && routes && labels ? QByteArray("ACK") : seen.trimmed();
    };
    Sweep("router block", StoreKinds() + MatrixKinds() + TcpKinds("9990"), prepare, expect, run, "ACK");
}

void TestSweep::salvo()
{
    QByteArray live = Uniform(0);
    auto prepare = [&](int) {
        State s{live, {}, {}};
        return s;
    };
    auto expect = [&](int i) {
        QByteArray m = live;
        for (int j : {0, 2, 4, 6}) m[2 * j] = char(i % 7 + 1);
        State s{m, {}, {}};
        return s;
    };
    auto run = [&](int i) {
        MxWire udp(*m_unit, MxWire::Udp, 4000);
        udp.Send(QByteArray::number(i % 7 + 2) + "x1&3&5&7.");
        live = expect(i).map;
        return udp.Read(3, 2000);
    };
    const QList<Kind> udp = {{"send ENOBUFS", "send err=ENOBUFS path=udp:4000"}};
    Sweep("salvo", StoreKinds() + MatrixKinds() + udp, prepare, expect, run, "OK.");
}

QTEST_GUILESS_MAIN(TestSweep)
#include "tst_sweep.moc"
