// Scene and splice stores against real files in a board root: the bytes of every
// file, the block copies, the diagnostic lines, files that cannot be written.
#include "core/qmxcomm.h"
#include "enginetest.h"
#include "mxtestunit.h"
#include "platform/mxclock.h"

#include <QtTest>
#include <memory>
#include <sys/stat.h>

namespace {

// Scene k as held in the block, as raw bytes. Scene 0 is the live map.
QByteArray Map(int k, int entries) { return QByteArray((const char*)MxMapBytes(g_mxConfig, k), 2 * entries); }

// Fills a buffer with bytes that step by 13 and wrap at 256, so shifted or missing data shows up.
// Text(16, 'a') begins with 97, 110, 123. Longer texts include zero bytes, which a copy that
// stopped at a string end would lose.
QByteArray Text(int size, char seed)
{
    QByteArray t(size, '\0');
    for (int i = 0; i < size; ++i) t[i] = char(seed + i * 13);
    return t;
}

} // namespace

// Runs saves, recalls and the load at start on real files and compares the file bytes, the block
// and the printed lines. A save goes from the live map to the scene file and the block's copy,
// then stores the splice list and the web text under the scene's number. A recall goes the other
// way, taking the map from the block and the splice data from files. Tests put their files in the
// root that init() creates. Those needed at start must be there before Start().
class TestScenes : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void saveWritesFileBlockAndSplice();
    void saveWritesInPlace();
    void numbersOutsideTheScenesDoNothing_data();
    void numbersOutsideTheScenesDoNothing();
    void startLoadsEveryScene();
    void recallCopiesThenLoadsTheSplice();
    void saveSpliceCopiesTheWebText_data();
    void saveSpliceCopiesTheWebText();
    void recallWithoutSpliceFiles();
    void recallWithoutTheWebFolder();
    void sceneThatCannotBeWrittenKeepsTheStoredScene_data();
    void sceneThatCannotBeWrittenKeepsTheStoredScene();
    void webCopyThatCannotBeMadeLeavesNoTrace();
    void hostileCountsStayInsideTheBlock();

private:
    void StartWith(int ports, int scenes = 10);
    std::string P(const char* abs) const { return m_t->Path(abs); }
    std::unique_ptr<MxTestComm> m_t;
    // Set when a test starts the unit, and usable until cleanup() resets m_t.
    QMxComm* m_comm = nullptr;
};

void TestScenes::init()
{
    m_t.reset(new MxTestComm);
    MxTestClockStart(1000000);  // a recall's pause moves it, without waiting
}

void TestScenes::cleanup()
{
    m_t.reset();
    m_comm = nullptr;
}

// Writes the ini file before starting, because the counts are read at start. The check on nPort
// confirms that the file was used.
void TestScenes::StartWith(int ports, int scenes)
{
    MxWriteIni(P("/home/app/config/setup.ini"), {QString("system/port=%1").arg(ports), QString("system/scene=%1").arg(scenes)});
    m_comm = m_t->Start();
    QVERIFY(g_mxConfig);
    QCOMPARE(g_mxConfig->nPort, ports);
}

void TestScenes::saveWritesFileBlockAndSplice()
{
    StartWith(4);
    SetLiveMap({2, 2, 0xFFFF, 0});
    const QByteArray list = Text(16, 'a');
    std::memcpy(g_mxConfig->anSpliceList, list.constData(), 16);
    OutputCapture out;
    // The result is the number of map bytes written: 4 outputs of 2 bytes make 8. The splice list
    // takes 4 bytes per output, hence 16.
    QCOMPARE(m_comm->SaveScene(3), 8);
    const QByteArray said = out.Take();

    QCOMPARE(FileBytes(P("/home/app/data/scene3")), QByteArray::fromHex("02000200ffff0000"));
    QCOMPARE(Map(3, 4), QByteArray::fromHex("02000200ffff0000"));
    QCOMPARE(FileBytes(P("/home/app/data/splice3.ini")), list);
    QCOMPARE(said, QByteArray("SaveSplice /home/app/data/splice3.ini\r\n"));
    // There is no splice.txt yet, so there is nothing to copy and no webstr line is printed.
    QVERIFY(!FileExists(P("/home/www/splice/splice3.txt")));
    // The web folder is made for the web interface (mode 0775 under the umask).
    struct stat st;
    QCOMPARE(stat(P("/home/www/splice").c_str(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));

    // Scene 0 is the file alone.
    SetLiveMap({1, 0, 3, 2});
    QCOMPARE(m_comm->SaveScene(0), 8);
    QCOMPARE(FileBytes(P("/home/app/data/scene0")), QByteArray::fromHex("0100000003000200"));
    // Saving scene 0 leaves the block's copy of scene 3 alone and writes no splice file.
    QCOMPARE(Map(3, 4), QByteArray::fromHex("02000200ffff0000"));
    QVERIFY(!FileExists(P("/home/app/data/splice0.ini")));
}

void TestScenes::saveWritesInPlace()
{
    StartWith(8);
    // Values from 0x100 up have both bytes set, so a save that dropped the high byte would show.
    for (int j = 0; j < 8; ++j) MxRouteSet(j, uint16_t(0x100 + j));
    m_comm->SaveScene(2);
    const QByteArray eight = FileBytes(P("/home/app/data/scene2"));
    QCOMPARE(eight.size(), 16);

    g_mxConfig->nPort = 4;
    SetLiveMap({7, 6, 5, 4});
    m_comm->SaveScene(2);
    // With the port count lowered to 4, only the first 8 bytes are replaced. The 8 bytes behind
    // them keep the entries of the earlier save, and the splice file likewise stays at 32 bytes
    // although 16 were written.
    QCOMPARE(FileBytes(P("/home/app/data/scene2")), MapBytes({7, 6, 5, 4}) + eight.mid(8));
    QCOMPARE(FileBytes(P("/home/app/data/splice2.ini")).size(), 32);

    // Loading reads only the first N entries.
    std::memset(MxMapBytes(g_mxConfig, 2), 0x77, 16);
    m_comm->LoadScene();
    // Entries 4 to 7 still hold 0x77, although the file has values for them.
    QCOMPARE(Map(2, 8), MapBytes({7, 6, 5, 4}) + QByteArray(8, 0x77));
}

void TestScenes::numbersOutsideTheScenesDoNothing_data()
{
    QTest::addColumn<int>("scene");
    // Scene 0 can be saved but not recalled, so the checks on saving below leave it out.
    QTest::newRow("0 recalled") << 0;
    QTest::newRow("S + 1") << 11;
    QTest::newRow("negative") << -1;
    QTest::newRow("far out") << 100000;
}

void TestScenes::numbersOutsideTheScenesDoNothing()
{
    QFETCH(int, scene);
    StartWith(4);
    SetLiveMap({1, 2, 3, 0});
    // A copy of the whole block, so that a write at a wrong offset is caught wherever it lands.
    const QByteArray block = QByteArray((const char*)g_mxConfig, sizeof(MxConfig));
    const uint64_t start = MxClockMs();
    m_comm->LoadScene(scene);
    // A recall that goes through moves the test clock by at least 1000 ms, so staying under 900
    // shows that the pause was not reached.
    QVERIFY(qint64(MxClockMs() - start) < 900);  // returns at once
    if (scene != 0) QCOMPARE(m_comm->SaveScene(scene), -1);
    QCOMPARE(QByteArray((const char*)g_mxConfig, sizeof(MxConfig)), block);
    const std::string name = "/home/app/data/scene" + std::to_string(scene);
    if (scene != 0) QVERIFY(!FileExists(P(name.c_str())));
    QVERIFY(!FileExists(P("/home/app/data/splice11.ini")));
}

void TestScenes::startLoadsEveryScene()
{
    PutFile(P("/home/app/data/scene0"), MapBytes({3, 0xFFFF, 1, 2}));
    // Entries missing from a short file read as 0, and it prints no error: the ten errors counted
    // below belong to the missing files.
    PutFile(P("/home/app/data/scene1"), MapBytes({1, 1}));  // short: two entries
    PutFile(P("/home/app/data/scene12"), MapBytes({2, 2, 2, 2}));
    PutFile(P("/home/app/data/scene13"), MapBytes({3, 3, 3, 3}));  // beyond S
    MxWriteIni(P("/home/app/config/setup.ini"), {"system/port=4", "system/scene=12"});
    OutputCapture out;
    m_comm = m_t->Start();
    const QByteArray said = out.Take();

    QCOMPARE(Map(0, 4), MapBytes({3, 0xFFFF, 1, 2}));
    QCOMPARE(Map(1, 4), MapBytes({1, 1, 0, 0}));
    QCOMPARE(Map(12, 4), MapBytes({2, 2, 2, 2}));
    QCOMPARE(Map(13, 4), QByteArray(8, '\0'));
    QCOMPARE(Map(5, 4), QByteArray(8, '\0'));
    QCOMPARE(said.count("read err\r\n"), 10);  // scenes 2..11
}

void TestScenes::recallCopiesThenLoadsTheSplice()
{
    StartWith(4);
    // The map is put straight into the block and no scene5 file exists, so the recall must take it
    // from there.
    std::memcpy(MxMapBytes(g_mxConfig, 5), MapBytes({3, 2, 1, 0xFFFF}).constData(), 8);
    const QByteArray list = Text(16, 'q');
    // The file is four bytes longer than the list of 4 outputs, and only the first 16 bytes are to
    // be taken.
    PutFile(P("/home/app/data/splice5.ini"), list + "tail");
    mkdir(P("/home/www/splice").c_str(), 0775);
    const QByteArray webText = Text(3000, 'w');
    PutFile(P("/home/www/splice/splice5.txt"), webText);
    // Longer than the 3000 bytes that replace it, so an old tail left behind would show.
    PutFile(P("/home/www/splice/splice.txt"), Text(5000, 'o'));

    OutputCapture out;
    const uint64_t start = MxClockMs();
    m_comm->LoadScene(5);
    const qint64 took = qint64(MxClockMs() - start);
    const QByteArray said = out.Take();

    // The pause is measured on the test clock, so the test does not wait for it.
    QVERIFY(took >= 1000);
    QCOMPARE(Map(0, 4), MapBytes({3, 2, 1, 0xFFFF}));
    QCOMPARE(QByteArray((const char*)g_mxConfig->anSpliceList, 16), list);
    QCOMPARE(int(g_mxConfig->nSplicePending), 1);
    QCOMPARE(FileBytes(P("/home/www/splice/splice.txt")), webText);
    QCOMPARE(said, QByteArray("LoadSplice id:5  /home/app/data/splice5.ini\r\n"
                              "webstr /home/www/splice/splice5.txt\r\n"));
}

void TestScenes::saveSpliceCopiesTheWebText_data()
{
    QTest::addColumn<int>("textSize");
    QTest::addColumn<int>("oldSize");  // of the scene's copy before, -1 for none
    QTest::newRow("new copy") << 100 << -1;
    QTest::newRow("over a longer copy") << 100 << 5000;
    QTest::newRow("exact blocks") << 2048 << 10;
    // An empty text is still copied: the 40 old bytes must go.
    QTest::newRow("empty text") << 0 << 40;
    QTest::newRow("several blocks and a part") << 5000 << -1;
}

void TestScenes::saveSpliceCopiesTheWebText()
{
    QFETCH(int, textSize);
    QFETCH(int, oldSize);
    StartWith(4);
    mkdir(P("/home/www/splice").c_str(), 0775);
    const QByteArray text = Text(textSize, 't');
    PutFile(P("/home/www/splice/splice.txt"), text);
    const std::string copy = P("/home/www/splice/splice5.txt");
    if (oldSize >= 0) {
        PutFile(copy, Text(oldSize, 'x'));
        // A mode that a newly made file would hardly get, so finding it again shows that it was
        // kept.
        chmod(copy.c_str(), 0604);
    }

    OutputCapture out;
    m_comm->SaveScene(5);
    const QByteArray said = out.Take();
    QCOMPARE(FileBytes(copy), text);
    QCOMPARE(FileBytes(P("/home/www/splice/splice.txt")), text);
    // A copy that was there keeps its mode; a new one is made 0777 under the umask.
    struct stat st;
    QCOMPARE(stat(copy.c_str(), &st), 0);
    // The umask can only be read by setting it, so it is put back at once. With a umask of 022 a
    // new copy gets 0755.
    const mode_t mask = umask(0);
    umask(mask);
    QCOMPARE(int(st.st_mode & 0777), int(oldSize >= 0 ? 0604 : (0777 & ~mask)));
    QCOMPARE(said, QByteArray("SaveSplice /home/app/data/splice5.ini\r\n"
                              "webstr /home/www/splice/splice5.txt\r\n"));
    QDir web(QString::fromStdString(P("/home/www/splice")));
    // Also shows that no working file stays in the folder.
    QCOMPARE(web.entryList(QDir::Files), (QStringList{"splice.txt", "splice5.txt"}));
}

void TestScenes::recallWithoutSpliceFiles()
{
    StartWith(4);
    mkdir(P("/home/www/splice").c_str(), 0775);
    PutFile(P("/home/www/splice/splice.txt"), "the current layout");
    std::memset(g_mxConfig->anSpliceList, 0x5A, 16);
    OutputCapture out;
    m_comm->LoadScene(2);
    const QByteArray said = out.Take();

    // With no stored list the old 0x5A bytes are cleared, and the pending flag is set all the
    // same.
    QCOMPARE(QByteArray((const char*)g_mxConfig->anSpliceList, 16), QByteArray(16, '\0'));
    QCOMPARE(int(g_mxConfig->nSplicePending), 1);
    // A scene stored without a splice text empties the current one.
    QCOMPARE(FileBytes(P("/home/www/splice/splice.txt")), QByteArray());
    // It was not there before, so the recall itself made it.
    QVERIFY(FileExists(P("/home/www/splice/splice2.txt")));
    // The one read error belongs to the list. The missing web text is not reported.
    QCOMPARE(said, QByteArray("LoadSplice id:2  /home/app/data/splice2.ini\r\nread err\r\n"
                              "webstr /home/www/splice/splice2.txt\r\n"));
}

void TestScenes::recallWithoutTheWebFolder()
{
    StartWith(4);
    PutFile(P("/home/app/data/splice4.ini"), Text(16, 'k'));
    OutputCapture out;
    m_comm->LoadScene(4);
    out.Take();
    QCOMPARE(QByteArray((const char*)g_mxConfig->anSpliceList, 16), Text(16, 'k'));
    QCOMPARE(int(g_mxConfig->nSplicePending), 1);
    // Unlike a save, a recall does not make the web folder, and the list is loaded without it.
    QVERIFY(!FileExists(P("/home/www/splice")));
}

void TestScenes::sceneThatCannotBeWrittenKeepsTheStoredScene_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("scene file is a folder") << "folder";
    QTest::newRow("disk full") << "full";
    QTest::newRow("data folder missing") << "missing";
}

void TestScenes::sceneThatCannotBeWrittenKeepsTheStoredScene()
{
    QFETCH(QString, how);
    StartWith(4);
    SetLiveMap({1, 1, 1, 1});
    const std::string splicePath = P("/home/app/data/splice3.ini");
    const std::string scenePath = P("/home/app/data/scene3");
    PutFile(splicePath, Text(16, 'o'));
    mkdir(P("/home/www/splice").c_str(), 0775);
    PutFile(P("/home/www/splice/splice.txt"), "now");
    PutFile(P("/home/www/splice/splice3.txt"), "stored");
    std::memcpy(MxMapBytes(g_mxConfig, 3), MapBytes({0, 1, 2, 3}).constData(), 8);
    std::memset(g_mxConfig->anSpliceList, 'n', 16);

    if (how == "folder") {
        // A folder in the file's place blocks the write even when the tests run as root.
        QCOMPARE(mkdir(scenePath.c_str(), 0755), 0);
    } else if (how == "full") {
        if (!FileExists("/dev/full")) QSKIP("no /dev/full here");
        // Writes to /dev/full fail with a full-disk error, and the link leads the save there.
        QCOMPARE(symlink("/dev/full", scenePath.c_str()), 0);
    } else {
        QCOMPARE(QProcess::execute("rm", {"-rf", QString::fromStdString(P("/home/app/data"))}), 0);
    }

    OutputCapture out;
    const int r = m_comm->SaveScene(3);
    const QByteArray said = out.Take();
    QVERIFY(r < 0);
    // The error is the whole output. No SaveSplice line appears, so the failed scene write ends
    // the save before the splice files are touched.
    QCOMPARE(said, "can't write file " + QByteArray::fromStdString(scenePath) + "\n");
    QCOMPARE(Map(3, 4), MapBytes({0, 1, 2, 3}));
    // The missing case deleted this file together with its folder.
    if (how != "missing") QCOMPARE(FileBytes(splicePath), Text(16, 'o'));
    QCOMPARE(FileBytes(P("/home/www/splice/splice3.txt")), QByteArray("stored"));
}

void TestScenes::webCopyThatCannotBeMadeLeavesNoTrace()
{
    StartWith(4);
    mkdir(P("/home/www/splice").c_str(), 0775);
    PutFile(P("/home/www/splice/splice.txt"), "layout");
    // The scene's copy cannot be replaced: a folder stands in its place.
    QCOMPARE(mkdir(P("/home/www/splice/splice6.txt").c_str(), 0755), 0);
    OutputCapture out;
    // The result still counts the map bytes, so a failed web copy does not make the save fail.
    QCOMPARE(m_comm->SaveScene(6), 8);
    const QByteArray said = out.Take();
    QVERIFY2(said.endsWith("can't write file " + QByteArray::fromStdString(P("/home/www/splice/splice6.txt")) + "\n"),
             said.constData());
    QDir web(QString::fromStdString(P("/home/www/splice")));
    // The listing includes folders, so the blocking one appears and a leftover working file would
    // too.
    QCOMPARE(web.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"splice.txt", "splice6.txt"}));
    QCOMPARE(FileBytes(P("/home/www/splice/splice.txt")), QByteArray("layout"));
    // The list and the scene itself were stored.
    QCOMPARE(FileBytes(P("/home/app/data/splice6.ini")).size(), 16);
}

void TestScenes::hostileCountsStayInsideTheBlock()
{
    StartWith(4);
    for (int j = 0; j < 1024; ++j) MxRouteSet(j, uint16_t(j));
    // Four times this count is 2 to the power of 31, too large for a signed 32-bit size.
    g_mxConfig->nPort = 1 << 29;
    g_mxConfig->nScene = 1 << 29;
    // The count is held to 160 outputs: 320 bytes of map, and 640 bytes of splice list below.
    QCOMPARE(m_comm->SaveScene(40), 320);
    QCOMPARE(FileBytes(P("/home/app/data/splice40.ini")).size(), 640);
    // The scene count is held to 40, so 41 is refused.
    QCOMPARE(m_comm->SaveScene(41), -1);
    QVector<uint16_t> first(160);
    for (int j = 0; j < 160; ++j) first[j] = uint16_t(j);
    std::memset(MxMapBytes(g_mxConfig, 40), 0, 2048);
    OutputCapture out;  // scene files 0..39 are missing
    m_comm->LoadScene();
    out.Take();
    // Loading keeps to the same limit: 160 entries are filled and the rest of the scene's 1024
    // stay zero.
    QCOMPARE(Map(40, 1024), MapBytes(first) + QByteArray(2048 - 320, '\0'));

    g_mxConfig->nPort = -1;
    g_mxConfig->nScene = -1;
    // Negative counts act as zero. Scene 0 is still accepted but has no bytes to write, and scene
    // 1 is out of range.
    QCOMPARE(m_comm->SaveScene(0), 0);
    QCOMPARE(m_comm->SaveScene(1), -1);
}

QTEST_GUILESS_MAIN(TestScenes)
#include "tst_scenes.moc"
