// The unit's counters: every store path the unit writes lands on its file's label,
// increments from many threads at once are all counted, and the text names every
// series with its value.
#include "core/mxcounters.h"
#include "core/mxstore.h"
#include "platform/mxboardroot.h"

#include <QtTest>
#include <map>
#include <sstream>
#include <thread>

namespace {

// The text's series and values.
std::map<std::string, long long> Parse(const std::string& text)
{
    // Extraction splits on whitespace, so a line such as commands_total{way="tcp"} 7 gives that
    // whole label as key and 7 as value, provided no label holds a blank. Reading ends at the
    // first value that is not a number, and a repeated series keeps its last value.
    std::map<std::string, long long> out;
    std::istringstream in(text);
    std::string series;
    long long value = 0;
    while (in >> series >> value) out[series] = value;
    return out;
}

} // namespace

// The counters belong to the process and are not reset between slots, which Qt Test runs in the
// order declared. Tests that compare growth therefore take a snapshot first, while text() expects
// exact totals and relies on no earlier slot having counted a commit, a frame or a router client.
class TestCounters : public QObject {
    Q_OBJECT
private slots:
    void storeFile_data();
    void storeFile();
    void manyThreads();
    void text();
    void stores();
};

void TestCounters::storeFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("file");
    // The folders matter as well as the name: a prefix before /home still gives Setup, but a bare
    // "setup" gives Other. Digits are required in scene1 and splice12.ini, yet optional in the web
    // folder, where splice.txt and splice3.txt are both WebSplice.
    const struct {
        const char* path;
        MxStoreFile file;
    } rows[] = {
        {"/home/app/config/setup.ini", MxStoreFile::Setup},
        {"/tmp/root dir/home/app/config/setup.ini", MxStoreFile::Setup},
        {"/home/app/config/caption.ini", MxStoreFile::Caption},
        {"/etc/eth0.conf", MxStoreFile::Eth0},
        {"/etc/eth1.conf", MxStoreFile::Eth1},
        {"/home/app/data/scene1", MxStoreFile::Scene},
        {"/home/app/data/scene40", MxStoreFile::Scene},
        {"/home/app/data/splice12.ini", MxStoreFile::SpliceList},
        {"/home/www/splice/splice.txt", MxStoreFile::WebSplice},
        {"/home/www/splice/splice3.txt", MxStoreFile::WebSplice},
        // Near misses: none of them is a store's file.
        {"/home/app/data/scene", MxStoreFile::Other},
        {"/home/app/data/scene5.tmp", MxStoreFile::Other},
        {"/home/app/data/scenex", MxStoreFile::Other},
        {"/home/app/data/splice.ini", MxStoreFile::Other},
        {"/home/app/data/splice3.txt", MxStoreFile::Other},
        {"/home/app/config/setup.ini.Ab12", MxStoreFile::Other},
        {"setup", MxStoreFile::Other},
        {"", MxStoreFile::Other},
    };
    // The enum travels as int, so QFETCH needs no metatype for MxStoreFile.
    for (const auto& r : rows) QTest::newRow(r.path) << QString(r.path) << int(r.file);
}

void TestCounters::storeFile()
{
    QFETCH(QString, path);
    QFETCH(int, file);
    QCOMPARE(int(MxStoreFileOf(path.toStdString())), file);
}

void TestCounters::manyThreads()
{
    // Later at() calls on this snapshot throw if a series is absent, so the text must list series
    // that have not counted yet.
    const auto before = Parse(MxCountersText());
    // The expected totals divide exactly only while kThreads is even and kEach is a multiple of 4.
    constexpr int kThreads = 8, kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread adds a client on even i and removes it on odd i, so its own share is 0
            // or 1 throughout and ends at 0.
            for (int i = 0; i < kEach; ++i) {
                MxCountCommand(t % 2 ? MxWayIn::Tcp : MxWayIn::Router);
                MxCountStore("/home/app/data/scene7", i % 4 != 0);
                MxCountClient(MxEndpoint::Tcp, i % 2 ? -1 : 1);
            }
        });
    // Joining first makes every increment finished and visible before the text is read.
    for (auto& t : threads) t.join();
    auto after = Parse(MxCountersText());
    const auto grew = [&](const std::string& s) { return after[s] - before.at(s); };
    // Four of the eight threads have an odd t, giving 4 * 20000 = 80000.
    QCOMPARE(grew("commands_total{way=\"tcp\"}"), (long long)kThreads / 2 * kEach);
    QCOMPARE(grew("commands_total{way=\"router\"}"), (long long)kThreads / 2 * kEach);
    // One store in four is reported as failed: of 160000 calls, 120000 count as writes and 40000
    // as failures, never as both.
    QCOMPARE(grew("store_writes_total{file=\"scene*\"}"), (long long)kThreads * kEach * 3 / 4);
    QCOMPARE(grew("store_failures_total{file=\"scene*\"}"), (long long)kThreads * kEach / 4);
    QCOMPARE(grew("clients{endpoint=\"tcp\"}"), 0LL);
}

void TestCounters::text()
{
    MxCountCommit();
    MxCountFrame();
    MxCountFrame();
    MxCountFrameRewrite();
    MxCountCommand(MxWayIn::Local);
    MxCountClient(MxEndpoint::Router, 1);
    const std::string text = MxCountersText();
    // Parsing merges duplicate series and stops at a malformed line, so comparing its size with
    // the number of newlines below exposes either.
    const auto v = Parse(text);
    QCOMPARE(v.at("route_commits_total"), 1LL);
    // The rewrite has its own series and does not raise this total beyond the two frames.
    QCOMPARE(v.at("matrix_frames_total"), 2LL);
    QCOMPARE(v.at("matrix_frames_rewritten_total"), 1LL);
    QCOMPARE(v.at("clients{endpoint=\"router\"}"), 1LL);
    QVERIFY(v.at("commands_total{way=\"local\"}") >= 1);
    // Every way, file and endpoint has its line, counted or not.
    for (const char* way : {"unit", "touch", "panel", "remote", "serial1", "serial2", "tcp", "udp", "router",
                            "swp08", "web", "local"})
        QVERIFY2(v.count(std::string("commands_total{way=\"") + way + "\"}"), way);
    // Running up to Count takes in Other and any file kind added before Count.
    for (int f = 0; f < int(MxStoreFile::Count); ++f) {
        const std::string name = MxStoreFileName(MxStoreFile(f));
        QVERIFY(v.count("store_writes_total{file=\"" + name + "\"}"));
        QVERIFY(v.count("store_failures_total{file=\"" + name + "\"}"));
    }
    for (const char* e : {"tcp", "router", "swp08", "local"})
        QVERIFY(v.count(std::string("clients{endpoint=\"") + e + "\"}"));
    // Lines of "series value" and nothing else: joined with blanks they read the same.
    QCOMPARE(int(v.size()), int(std::count(text.begin(), text.end(), '\n')));
    QVERIFY(text.find(' ') != std::string::npos && text.find('\t') == std::string::npos);
}

void TestCounters::stores()
{
    // The stores' own writes, on a board root of the test's: a scene written, and one
    // whose folder is missing.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // This must precede the writes, since the absolute paths below are resolved under the board
    // root.
    MxSetBoardRoot(root.path().toStdString());
    QVERIFY(QDir().mkpath(root.path() + "/home/app/data"));
    const auto before = Parse(MxCountersText());
    QVERIFY(MxStoreWriteFile("/home/app/data/scene3", "[scene]\n"));
    QVERIFY(!MxStoreWriteFile("/home/app/nowhere/scene4", "[scene]\n"));
    {
        MxIniFile ini("/home/app/data/splice2.ini");
        ini.Ini().setValue("splice/1", 1);
        QVERIFY(ini.Commit());
    }
    auto after = Parse(MxCountersText());
    QCOMPARE(after["store_writes_total{file=\"scene*\"}"] - before.at("store_writes_total{file=\"scene*\"}"), 1LL);
    // The failed write still lands on scene*, although its folder is not the one scenes are kept
    // in.
    QCOMPARE(after["store_failures_total{file=\"scene*\"}"] - before.at("store_failures_total{file=\"scene*\"}"), 1LL);
    QCOMPARE(after["store_writes_total{file=\"splice*.ini\"}"] - before.at("store_writes_total{file=\"splice*.ini\"}"),
             1LL);
    QCOMPARE(MxCountersReply("").substr(0, 3), std::string("OK "));
    // The reply has to fit on one line, unlike the text it is made from.
    QVERIFY(MxCountersReply("").find('\n') == std::string::npos);
}

QTEST_GUILESS_MAIN(TestCounters)
#include "tst_counters.moc"
