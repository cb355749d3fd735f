// The event ring on real files: bounded and in order across many records and
// restarts, torn and damaged tails, the stores' pace under a flood, a failing
// flash, and a writer process killed at random instants.
#include "events/mxeventlog.h"
#include "platform/mxfault.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The content of record seq, so that a record read back is known to be its own.
MxEvent Numbered(uint64_t seq)
{
    MxEvent e;
    e.kind = seq % 7 == 0 ? MxEventKind::Caption : MxEventKind::Route;
    e.way = MxEventWay(1 + seq % (size_t(MxEventWay::Count) - 1));
    e.peer = "10.0.0." + std::to_string(seq % 250) + ":" + std::to_string(1024 + seq % 60000);
    if (e.kind == MxEventKind::Route) e.routes = {{int(seq % 160 + 1), int(seq % 3), int(seq % 5 + 1)}};
    e.number = e.kind == MxEventKind::Caption ? int(seq % 160) : -1;
    e.text = "n" + std::to_string(seq);
    return e;
}

MxEvent Stopped(uint64_t seq)
{
    MxEvent e = Numbered(seq);
    e.kind = MxEventKind::Stop;
    e.way = MxEventWay::Unit;
    e.routes.clear();
    e.number = -1;
    return e;
}

bool IsNumbered(const MxEvent& e)
{
    MxEvent want = Numbered(e.seq);
    if (e.kind == MxEventKind::Stop) want = Stopped(e.seq);
    want.seq = e.seq;
    want.timeMs = e.timeMs;
    return want == e;
}

qint64 FileSize(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).size();
}

// Every record's seq follows the one before it and holds its own content.
QString CheckRun(const std::vector<MxEvent>& events)
{
    for (size_t i = 0; i < events.size(); ++i) {
        if (!IsNumbered(events[i])) return QString("record %1 is not its own").arg(events[i].seq);
        if (i > 0 && events[i].seq != events[i - 1].seq + 1)
            return QString("%1 after %2").arg(events[i].seq).arg(events[i - 1].seq);
    }
    return QString();
}

// The child of the power-cut test: records at about 1,000 a second into the ring
// in dir, saying each number it recorded on standard output, until killed.
int Writer(const char* dir)
{
    MxEventSettings s;
    s.bytes = 16 * 1024;
    MxEventLog log(dir, s);
    log.Start();
    (void)!::write(1, "ready\n", 6);
    for (;;) {
        const uint64_t seq = log.Record(Numbered(log.LastSeq() + 1));
        char line[32];
        const int n = std::snprintf(line, sizeof line, "R %llu\n", (unsigned long long)seq);
        (void)!::write(1, line, size_t(n));
        usleep(1000);  // a record a millisecond, so that a kill falls between and inside writes
    }
}

} // namespace

class TstEventRing : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { MxFaultClear(); }

    void boundedAndOrderedAcrossRestarts()
    {
        QTemporaryDir dir;
        const std::string d = dir.path().toStdString();
        MxEventSettings s;
        s.bytes = 16 * 1024;
        uint64_t last = 0;
        // Four lives of the unit, each adding many times what the ring holds.
        for (int life = 0; life < 4; ++life) {
            MxEventLog log(d, s);
            log.Start();
            QCOMPARE(log.LastSeq(), last);
            QCOMPARE(log.EndedClean(), life > 0);
            const std::vector<MxEvent> before = log.Since(0);
            QCOMPARE(QString(), CheckRun(before));
            if (life > 0) {
                // The newest records survived, at least half the ring's worth.
                QCOMPARE(before.back().seq, last);
                QVERIFY(before.size() > 100);
                QCOMPARE(before.back().kind, MxEventKind::Stop);
            }
            for (int i = 0; i < 1500; ++i) {
                MxEvent e = Numbered(log.LastSeq() + 1);
                QCOMPARE(log.Record(e), last + 1);
                ++last;
            }
            log.Record(Stopped(last + 1));
            ++last;
            QVERIFY(log.Flush());
            QCOMPARE(log.Durable(), last);
            QVERIFY(FileSize(d + "/events0.log") + FileSize(d + "/events1.log") <= qint64(s.bytes));
            // What is in memory is what is on flash, and bounded alike.
            const std::vector<MxEvent> mem = log.Since(0);
            log.Stop();
            MxEventRing ring(d, s.bytes);
            const std::vector<MxEvent> flash = ring.Load();
            QVERIFY(flash.size() > 100);
            QCOMPARE(flash.back().seq, last);
            QVERIFY(mem.size() >= flash.size() / 2 && mem.size() <= flash.size() * 2);
            for (const MxEvent& e : flash) {
                if (e.seq < mem.front().seq) continue;
                QVERIFY(e == mem[size_t(e.seq - mem.front().seq)]);
            }
        }
        // Since: past the last, in the middle, at most max.
        MxEventLog log(d, s);
        log.Start();
        QVERIFY(log.Since(last).empty());
        const std::vector<MxEvent> two = log.Since(last - 3, 2);
        QCOMPARE(int(two.size()), 2);
        QCOMPARE(two[0].seq, last - 2);
    }

    void tornAndDamagedTails()
    {
        QTemporaryDir dir;
        const std::string d = dir.path().toStdString();
        std::vector<MxEvent> all;
        std::string bytes;
        std::vector<size_t> ends;
        {
            MxEventRing ring(d, MxEventRing::kDefaultBytes);
            ring.Load();
            std::string batch;
            for (uint64_t seq = 1; seq <= 40; ++seq) {
                MxEvent e = Numbered(seq);
                e.seq = seq;
                e.timeMs = int64_t(1798921912000 + seq);
                all.push_back(e);
                batch += MxEventRing::Record(e);
                ends.push_back(batch.size());
            }
            QVERIFY(ring.Append(batch));
            bytes = batch;
        }
        const std::string path = d + "/events0.log";
        auto put = [&](const std::string& data) {
            QFile f(QString::fromStdString(path));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(data.data(), qint64(data.size())), qint64(data.size()));
        };
        const size_t tail = ends[36];  // the last three records and a bit
        // Cut at every offset of the tail: the whole records before the cut, then a
        // new record after it (a torn record stays a line of its own).
        for (size_t cut = tail - 5; cut <= bytes.size(); ++cut) {
            put(bytes.substr(0, cut));
            MxEventRing ring(d, MxEventRing::kDefaultBytes);
            std::vector<MxEvent> got = ring.Load();
            // A record that lacks only its newline is whole.
            const size_t whole = size_t(std::upper_bound(ends.begin(), ends.end(), cut + 1) - ends.begin());
            QCOMPARE(got.size(), whole);
            for (size_t i = 0; i < whole; ++i) QVERIFY(got[i] == all[i]);
            MxEvent next = all[39];
            next.seq = whole + 1;
            QVERIFY(ring.Append(MxEventRing::Record(next)));
            MxEventRing again(d, MxEventRing::kDefaultBytes);
            got = again.Load();
            QCOMPARE(got.size(), whole + 1);
            QVERIFY2(got.back() == next, qPrintable(QString("cut %1: %2").arg(cut).arg(QString::fromStdString(MxEventLine(got.back())))));
        }
        // A byte changed anywhere in the tail: that record is lost (and the next,
        // when its newline is the byte), never changed, nothing else lost.
        for (size_t at = tail; at < bytes.size(); ++at) {
            std::string bad = bytes;
            bad[at] = char(bad[at] == 'x' ? 'y' : 'x');
            put(bad);
            MxEventRing ring(d, MxEventRing::kDefaultBytes);
            const std::vector<MxEvent> got = ring.Load();
            const size_t hit = size_t(std::upper_bound(ends.begin(), ends.end(), at) - ends.begin());
            size_t j = 0;
            for (size_t i = 0; i < all.size(); ++i) {
                const bool lost = i == hit || (at + 1 == ends[hit] && i == hit + 1);
                if (lost) {
                    QVERIFY(j >= got.size() || got[j].seq != all[i].seq);
                    continue;
                }
                QVERIFY2(j < got.size() && got[j] == all[i], qPrintable(QString("at %1 record %2").arg(at).arg(i)));
                ++j;
            }
            QCOMPARE(j, got.size());
        }
    }

    void floodKeepsTheStoresPace()
    {
        QTemporaryDir dir;
        const std::string d = dir.path().toStdString();
        MxEventLog log(d, MxEventSettings());
        log.Start();
        QElapsedTimer t;
        t.start();
        uint64_t n = 0;
        while (t.elapsed() < 2000) {
            for (int i = 0; i < 10; ++i) log.Record(Numbered(++n));
            usleep(5000);  // the flood's pace: 2,000 records a second for 2 s
        }
        const double seconds = t.elapsed() / 1000.0;
        // Every record lands without being asked, at the pace.
        QTRY_COMPARE_WITH_TIMEOUT(log.Durable(), n, 5000);
        const uint64_t writes = log.Writes();
        QVERIFY2(writes <= uint64_t(MxEventLog::kBurst + 1 + seconds * 1000 / MxEventLog::kIntervalMs),
                 qPrintable(QString("%1 writes in %2 s").arg(writes).arg(seconds)));
        // Past the burst: the paced writes went on during the flood.
        QVERIFY(writes > uint64_t(MxEventLog::kBurst));
        // A batch that fills one file goes on in the other: at most two each.
        QVERIFY(log.FileWrites() <= 2 * writes);
        log.Stop();
        MxEventRing ring(d, MxEventRing::kDefaultBytes);
        const std::vector<MxEvent> got = ring.Load();
        QCOMPARE(QString(), CheckRun(got));
        QCOMPARE(got.back().seq, n);
    }

    void failingFlashWritesLater()
    {
        QTemporaryDir dir;
        const std::string d = dir.path().toStdString();
        MxEventLog log(d, MxEventSettings());
        log.Start();
        for (uint64_t i = 1; i <= 5; ++i) log.Record(Numbered(i));
        QVERIFY(log.Flush());
        // Written but not flushed: the batch goes again (the copy on the file is
        // the same records, read once).
        MxFault flush;
        flush.call = MxCall::Fsync;
        flush.times = 2;
        const int a = MxFaultArm(flush);
        for (uint64_t i = 6; i <= 20; ++i) log.Record(Numbered(i));
        QTRY_COMPARE_WITH_TIMEOUT(log.Durable(), uint64_t(20), 5000);
        QCOMPARE(MxFaultHits(a), 2);
        MxFaultClear();
        // A full disk.
        MxFault full;
        full.call = MxCall::Write;
        full.err = ENOSPC;
        full.path = "events0.log";
        full.times = 3;
        const int b = MxFaultArm(full);
        for (uint64_t i = 21; i <= 40; ++i) log.Record(Numbered(i));
        QTRY_COMPARE_WITH_TIMEOUT(log.Durable(), uint64_t(40), 5000);
        QCOMPARE(MxFaultHits(b), 3);
        log.Stop();
        MxEventRing ring(d, MxEventRing::kDefaultBytes);
        const std::vector<MxEvent> got = ring.Load();
        QCOMPARE(QString(), CheckRun(got));
        QCOMPARE(got.front().seq, uint64_t(1));
        QCOMPARE(got.back().seq, uint64_t(40));
    }

    void fifoInPlaceOfTheRing()
    {
        // Neither the load nor the writes may block on it, nor may a stop.
        QTemporaryDir dir;
        const std::string fifo = dir.path().toStdString() + "/events0.log";
        QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
        MxEventLog log(dir.path().toStdString(), MxEventSettings());
        log.Start();
        for (uint64_t i = 1; i <= 3; ++i) log.Record(Numbered(i));
        QVERIFY(!log.Flush(600));
        QCOMPARE(log.Durable(), uint64_t(0));
        QCOMPARE(log.Since(0).size(), size_t(3));
        log.Stop();
        struct stat st;
        QCOMPARE(stat(fifo.c_str(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }

    // Records far faster than the writer looks (it looks every interval, and may get
    // no time on a busy CPU): what waits stays bounded, the oldest waiting given up,
    // and the ring still ends on the newest records without a gap.
    void floodFasterThanTheWriter()
    {
        QTemporaryDir dir;
        const std::string d = dir.path().toStdString();
        MxEventSettings s;
        s.bytes = 16 * 1024;
        MxEventLog log(d, s);
        log.Start();
        constexpr uint64_t kRecords = 50000;
        for (uint64_t i = 1; i <= kRecords; ++i) log.Record(Numbered(i));
        QVERIFY2(log.Lost() > 0, "no record given up: the flood was not faster than the writer");
        // Held in memory: about what the writer's queue may hold, not the flood.
        QVERIFY2(log.Since(0).size() < 5000, qPrintable(QString::number(log.Since(0).size())));
        QVERIFY(log.Flush(10000));
        QCOMPARE(log.Durable(), kRecords);
        log.Stop();
        const std::vector<MxEvent> got = MxEventRing(d, 16 * 1024).Load();
        QVERIFY(!got.empty());
        QCOMPARE(got.back().seq, kRecords);
        QCOMPARE(QString(), CheckRun(got));
    }

    void powerCuts()
    {
        // Four rings side by side, each cut in turn, so that 120 cuts take seconds.
        constexpr int kRings = 4;
        QTemporaryDir dirs[kRings];
        const int cuts = qEnvironmentVariableIsSet("MX_EVENT_CUTS") ? qEnvironmentVariableIntValue("MX_EVENT_CUTS")
                                                                    : 120;
        uint64_t maxLost = 0;
        for (int round = 0; round * kRings < cuts; ++round) {
            QProcess child[kRings];
            int at[kRings];
            for (int r = 0; r < kRings; ++r) {
                child[r].start(QCoreApplication::applicationFilePath(), {"--writer", dirs[r].path()});
                // Anywhere in its first eight fast writes or the paced ones after.
                at[r] = QRandomGenerator::global()->bounded(1, 400);
            }
            QElapsedTimer t[kRings];
            for (int r = 0; r < kRings; ++r) {
                QVERIFY(child[r].waitForStarted(10000));
                QTRY_VERIFY_WITH_TIMEOUT((child[r].waitForReadyRead(20), child[r].canReadLine()), 20000);
                QCOMPARE(child[r].readLine(), QByteArray("ready\n"));
                t[r].start();
            }
            QByteArray out[kRings];
            for (int left = kRings; left > 0;) {
                for (int r = 0; r < kRings; ++r) {
                    if (at[r] < 0) continue;
                    out[r] += child[r].readAll();
                    if (t[r].elapsed() < at[r]) continue;
                    ::kill(pid_t(child[r].processId()), SIGKILL);
                    at[r] = -1;
                    --left;
                }
                QThread::msleep(1);  // the writers' kill times are due to the millisecond
            }
            for (int r = 0; r < kRings; ++r) {
                QVERIFY(child[r].waitForFinished(10000));
                out[r] += child[r].readAll();
                uint64_t recorded = 0;
                for (const QByteArray& line : out[r].split('\n'))
                    if (line.startsWith("R ")) recorded = line.mid(2).toULongLong();
                const std::string d = dirs[r].path().toStdString();
                MxEventRing ring(d, 16 * 1024);
                const std::vector<MxEvent> got = ring.Load();
                QVERIFY(FileSize(d + "/events0.log") + FileSize(d + "/events1.log") <= 16 * 1024 + 2);
                QCOMPARE(QString(), CheckRun(got));
                if (recorded == 0) continue;
                // A cut before the writer's first look may leave nothing on flash:
                // that is the last interval's records, bounded below like any loss.
                const uint64_t last = got.empty() ? 0 : got.back().seq;
                QVERIFY2(last <= recorded, qPrintable(QString("%1 on flash, %2 recorded").arg(last).arg(recorded)));
                maxLost = std::max(maxLost, recorded - last);
            }
        }
        // At about 1,000 records a second the records of one pace interval, and
        // the time of a write, are what a cut may take.
        qInfo("%d cuts, at most %llu records lost in one", cuts, (unsigned long long)maxLost);
        QVERIFY2(maxLost <= 2 * MxEventLog::kIntervalMs, qPrintable(QString::number(maxLost)));
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--writer") == 0) return Writer(argv[2]);
    QCoreApplication app(argc, argv);
    TstEventRing t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_eventring.moc"
