// Settings and captions stores against real INI files in a board root.
#include "core/qmxcomm.h"
#include "enginetest.h"
#include "mxtestunit.h"

#include <QSettings>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

namespace {

// strnlen stops at n, so a field filled to its last byte without a terminator still yields at most
// n characters. Latin-1 turns each byte into exactly one character, which keeps lengths comparable
// with the block.
QString Field(const char* f, size_t n = 32) { return QString::fromLatin1(f, int(strnlen(f, n))); }

// Copies the block into a map so that one QCOMPARE covers every setting at once. The keys are the
// names the data rows use for their overrides; a row with a misspelt key would add an entry and
// fail the comparison.
QVariantMap Settings()
{
    const MxConfig* c = g_mxConfig;
    return {{"port", c->nPort},           {"scene", c->nScene},   {"beep", c->nBeep},
            {"backlight", c->nBacklight}, {"sleep", c->nSleep},   {"keypad", c->nKeypad},
            {"baudrate", c->nBaudrate},   {"images", Field(c->acImages, 512)},
            {"language", Field(c->acLanguage, 512)}};
}

// The order is address, netmask, gateway, first for eth0 and then for eth1. Tests rely on it:
// index 0 is the eth0 address, index 5 the eth1 gateway, and mid(3) of such a list is the eth1
// part.
QStringList Network()
{
    const MxConfig* c = g_mxConfig;
    return {Field(c->acEth0Address), Field(c->acEth0Netmask), Field(c->acEth0Gateway),
            Field(c->acEth1Address), Field(c->acEth1Netmask), Field(c->acEth1Gateway)};
}

// Same order as Network(), so the two lists compare directly.
const QStringList kNetDefaults = {"192.168.0.80", "255.255.255.0", "192.168.0.1",
                                  "192.168.1.80", "255.255.255.0", "192.168.1.1"};

// A missing key gives an invalid QVariant and a key with an empty value a valid one; callers use
// isValid() to tell them apart, since toString() is empty for both. The codec is needed because
// QSettings otherwise takes the bytes of an INI file as Latin-1.
QVariant IniValue(const std::string& path, const QString& key)
{
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    return ini.value(key);
}

} // namespace

// Each test first puts its INI files under the root of a fresh MxTestComm, then calls Start(),
// which loads them into g_mxConfig, and only then changes the block or calls the load and save
// methods. A file written after Start() is not seen until the next load.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadAppliesClampsAndDefaults_data();
    void loadAppliesClampsAndDefaults();
    void networkDefaultsApplyAsASet_data();
    void networkDefaultsApplyAsASet();
    void saveWritesItsKeysAndKeepsTheOthers();
    void saveThatCannotWriteLeavesTheFiles_data();
    void saveThatCannotWriteLeavesTheFiles();
    void captionsDefaultAndCut();
    void captionsRoundTrip_data();
    void captionsRoundTrip();
    void captionSaveKeepsKeysBeyondTheCounts();
    void captionSaveTakesAtMost31BytesOfAField();

private:
    std::string Setup() const { return m_t->Path("/home/app/config/setup.ini"); }
    std::string Captions() const { return m_t->Path("/home/app/config/caption.ini"); }
    std::unique_ptr<MxTestComm> m_t;
    // Set from Start() in each test and never deleted here; cleanup() clears it once the fixture
    // is gone, so no test can use a pointer from the one before.
    QMxComm* m_comm = nullptr;
};

// Builds the fixture without starting it, because the tests still have to place their files.
void TestSettings::init()
{
    m_t.reset(new MxTestComm);
}

void TestSettings::cleanup()
{
    m_t.reset();
    m_comm = nullptr;
}

// A row with an empty map expects its input to end in the defaults. The port rows show a range of
// 2 to 160, the scene rows 10 to 40.
void TestSettings::loadAppliesClampsAndDefaults_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QVariantMap>("changed");  // fields that differ from the defaults
    const QString long600(600, 'x');
    QTest::newRow("no file") << QStringList() << QVariantMap();
    QTest::newRow("port 1") << QStringList{"system/port=1"} << QVariantMap();
    QTest::newRow("port -5") << QStringList{"system/port=-5"} << QVariantMap();
    // The lower bound equals the default, so nothing counts as changed.
    QTest::newRow("port 2") << QStringList{"system/port=2"} << QVariantMap();
    QTest::newRow("port 160") << QStringList{"system/port=160"} << QVariantMap{{"port", 160}};
    // Too large a value is cut to the upper bound and does not fall back to the default: 500 gives
    // 160, just as scene 41 below gives 40.
    QTest::newRow("port 500") << QStringList{"system/port=500"} << QVariantMap{{"port", 160}};
    QTest::newRow("port not a number") << QStringList{"system/port=many"} << QVariantMap();
    QTest::newRow("scene 9") << QStringList{"system/scene=9"} << QVariantMap();
    QTest::newRow("scene 25") << QStringList{"system/scene=25"} << QVariantMap{{"scene", 25}};
    QTest::newRow("scene 40") << QStringList{"system/scene=40"} << QVariantMap{{"scene", 40}};
    QTest::newRow("scene 41") << QStringList{"system/scene=41"} << QVariantMap{{"scene", 40}};
    QTest::newRow("read as they are")
        << QStringList{"system/beep=1", "system/backlight=99", "system/sleep=-2", "system/keypad=3"}
        << QVariantMap{{"beep", 1}, {"backlight", 99}, {"sleep", -2}, {"keypad", 3}};
    // Adding 1 to this value overflows an int, so the row checks that the brightness is still 7.
    QTest::newRow("largest backlight") << QStringList{"system/backlight=2147483647"}
                                       << QVariantMap{{"backlight", 2147483647}};
    // The value stays -1 in the block, and level -1 + 1 = 0 turns the display off.
    QTest::newRow("backlight -1") << QStringList{"system/backlight=-1"} << QVariantMap{{"backlight", -1}};
    QTest::newRow("beep not a number") << QStringList{"system/beep=yes"} << QVariantMap();
    // Rates are matched against a set, not a range: 14400 lies between the accepted 300 and 230400
    // and still gives 115200.
    QTest::newRow("baud 14400") << QStringList{"system/baudrate=14400"} << QVariantMap();
    QTest::newRow("baud 1800") << QStringList{"system/baudrate=1800"} << QVariantMap();
    QTest::newRow("baud -1") << QStringList{"system/baudrate=-1"} << QVariantMap();
    QTest::newRow("baud 96000") << QStringList{"system/baudrate=96000"} << QVariantMap{{"baudrate", 96000}};
    QTest::newRow("baud 76800") << QStringList{"system/baudrate=76800"} << QVariantMap{{"baudrate", 76800}};
    QTest::newRow("baud 300") << QStringList{"system/baudrate=300"} << QVariantMap{{"baudrate", 300}};
    QTest::newRow("baud 230400") << QStringList{"system/baudrate=230400"} << QVariantMap{{"baudrate", 230400}};
    // An empty folder name counts as missing and gives "default".
    QTest::newRow("images empty") << QStringList{"system/images="} << QVariantMap();
    QTest::newRow("folders") << QStringList{"system/images=dark", "system/language=de"}
                             << QVariantMap{{"images", "dark"}, {"language", "de"}};
    // The field has 512 bytes and the last one is for the terminator, so 511 of the 600 characters
    // remain.
    QTest::newRow("images cut") << QStringList{"system/images=" + long600}
                                << QVariantMap{{"images", long600.left(511)}};
}

void TestSettings::loadAppliesClampsAndDefaults()
{
    QFETCH(QStringList, lines);
    QFETCH(QVariantMap, changed);
    // With no lines the file is not created at all, which is what the "no file" row needs.
    if (!lines.isEmpty()) MxWriteIni(Setup(), lines);
    m_comm = m_t->Start();
    QVariantMap expect{{"port", 2},        {"scene", 10},      {"beep", 0},
                       {"backlight", 0},   {"sleep", 0},       {"keypad", 0},
                       {"baudrate", 115200}, {"images", "default"}, {"language", "en"}};
    for (auto it = changed.begin(); it != changed.end(); ++it) expect[it.key()] = it.value();
    QCOMPARE(Settings(), expect);
    // The start drives the display at level backlight + 1 (0 is off, above 6 is 7).
    const qint64 level = qint64(expect["backlight"].toInt()) + 1;
    // Backlight 0 gives "1", 5 gives "6", and 99 gives level 100 and so "7". The qint64 sum keeps
    // 2147483647 + 1 positive.
    const QByteArray text = level >= 0 && level <= 6 ? QByteArray::number(level) : QByteArray("7");
    QCOMPARE(FileBytes(m_t->Path("/sys/class/backlight/backlight.8/brightness")), text);

    // A reload at run time brings the block back to the file, and says so.
    QSignalSpy loaded(m_comm, &QMxComm::OnLoadConfig);
    // Both fields are spoiled even in rows without a file, so the reload has to write defaults
    // back too, not just the keys it finds.
    g_mxConfig->nPort = 77;
    g_mxConfig->acImages[0] = 'Z';
    m_comm->LoadConfig();
    QCOMPARE(Settings(), expect);
    QCOMPARE(loaded.count(), 1);
}

// The address decides for the whole interface. Only eth0.conf is written, so the eth1 half stays
// at its defaults in every row.
void TestSettings::networkDefaultsApplyAsASet_data()
{
    QTest::addColumn<QStringList>("eth0");
    QTest::addColumn<QStringList>("expect");
    QTest::newRow("no files") << QStringList() << kNetDefaults;
    // Without an address the netmask and gateway in the file are ignored, which avoids mixing them
    // with a default address.
    QTest::newRow("no address") << QStringList{"IP/NETMASK=255.0.0.0", "IP/GATEWAY=10.0.0.1"} << kNetDefaults;
    // With an address present, missing parts stay empty and are not filled from the defaults.
    QTest::newRow("address only")
        << QStringList{"IP/ADDRESS=10.1.2.3"}
        << (QStringList{"10.1.2.3", "", ""} + kNetDefaults.mid(3));
    QTest::newRow("all three")
        << QStringList{"IP/ADDRESS=10.1.2.3", "IP/NETMASK=255.255.0.0", "IP/GATEWAY=10.1.0.1"}
        << (QStringList{"10.1.2.3", "255.255.0.0", "10.1.0.1"} + kNetDefaults.mid(3));
    // The fields have 32 bytes, so 31 of the 40 characters fit before the terminator.
    QTest::newRow("cut to 31")
        << QStringList{"IP/ADDRESS=" + QString(40, '9')}
        << (QStringList{QString(31, '9'), "", ""} + kNetDefaults.mid(3));
}

void TestSettings::networkDefaultsApplyAsASet()
{
    QFETCH(QStringList, eth0);
    QFETCH(QStringList, expect);
    if (!eth0.isEmpty()) MxWriteIni(m_t->Path("/etc/eth0.conf"), eth0);
    m_comm = m_t->Start();
    QCOMPARE(Network(), expect);
}

void TestSettings::saveWritesItsKeysAndKeepsTheOthers()
{
    MxWriteIni(Setup(), {"system/port=16", "system/scene=20", "system/keypad=1", "system/baudrate=9600",
                         "system/images=dark", "system/language=de", "system/beep=0", "other/key=kept"});
    // Three neighbours of the settings file: only a name with a dot and something after it counts
    // as a leftover. They exist before Start(), so the checks below hold whether the start or the
    // save removes it.
    PutFile(Setup() + ".stale", "x");
    PutFile(Setup() + ".", "dot only");
    PutFile(Setup() + "x", "other name");
    m_comm = m_t->Start();
    QSignalSpy saved(m_comm, &QMxComm::OnLoadConfig);

    g_mxConfig->nBeep = 1;
    g_mxConfig->nBacklight = 3;
    g_mxConfig->nSleep = 4;
    MxFieldSet(g_mxConfig->acEth0Address, 32, "10.0.0.5", 8);
    MxFieldSet(g_mxConfig->acEth1Gateway, 32, "", 0);
    // The save must stop at 31 characters by itself and not read on into the next field.
    std::memset(g_mxConfig->acEth1Address, '7', 32);  // no terminator left
    g_mxConfig->nPort = 99;  // not a saved key: the file keeps 16
    m_comm->SaveConfig();
    // A save emits OnLoadConfig as well, once, although nothing was loaded.
    QCOMPARE(saved.count(), 1);

    const QVariantMap expect{{"system/port", "16"},   {"system/scene", "20"},       {"system/keypad", "1"},
                             {"system/baudrate", "9600"}, {"system/images", "dark"}, {"system/language", "de"},
                             {"system/beep", "1"},    {"system/backlight", "3"},    {"system/sleep", "4"},
                             {"other/key", "kept"}};
    QSettings ini(QString::fromStdString(Setup()), QSettings::IniFormat);
    QVariantMap got;
    // Collecting all keys makes an unexpected extra key fail the test as well as a lost one.
    for (const QString& k : ini.allKeys()) got[k] = ini.value(k).toString();
    QCOMPARE(got, expect);
    QVERIFY(!FileExists(Setup() + ".stale"));
    QVERIFY(FileExists(Setup() + "."));
    QVERIFY(FileExists(Setup() + "x"));

    QCOMPARE(IniValue(m_t->Path("/etc/eth0.conf"), "IP/ADDRESS").toString(), QString("10.0.0.5"));
    QCOMPARE(IniValue(m_t->Path("/etc/eth0.conf"), "IP/NETMASK").toString(), QString("255.255.255.0"));
    QCOMPARE(IniValue(m_t->Path("/etc/eth1.conf"), "IP/ADDRESS").toString(), QString(31, '7'));
    // The cleared gateway must be written as an empty value, not left out.
    QVERIFY(IniValue(m_t->Path("/etc/eth1.conf"), "IP/GATEWAY").isValid());
    QCOMPARE(IniValue(m_t->Path("/etc/eth1.conf"), "IP/GATEWAY").toString(), QString());

    // What was saved is what the next start loads.
    g_mxConfig->nBeep = 0;
    // Changed again so that the load has to bring back the saved address.
    MxFieldSet(g_mxConfig->acEth0Address, 32, "1.1.1.1", 7);
    m_comm->LoadConfig();
    QCOMPARE(g_mxConfig->nBeep, 1);
    QCOMPARE(g_mxConfig->nPort, 16);
    QCOMPARE(Network()[0], QString("10.0.0.5"));
    QCOMPARE(Network()[5], QString());
}

// The files are written in the order settings, eth0, eth1, and the first failure ends the save:
// each row lists the files that come after the broken one. A row may list at most two, the size of
// the array before[].
void TestSettings::saveThatCannotWriteLeavesTheFiles_data()
{
    QTest::addColumn<QString>("broken");  // made impossible to write
    QTest::addColumn<QStringList>("untouched");
    QTest::newRow("settings folder is a file") << "/home/app/config" << QStringList{"/etc/eth0.conf", "/etc/eth1.conf"};
    QTest::newRow("first network file is a folder") << "/etc/eth0.conf" << QStringList{"/etc/eth1.conf"};
}

void TestSettings::saveThatCannotWriteLeavesTheFiles()
{
    QFETCH(QString, broken);
    QFETCH(QStringList, untouched);
    MxWriteIni(m_t->Path("/etc/eth0.conf"), {"IP/ADDRESS=10.0.0.1", "IP/NETMASK=255.0.0.0", "IP/GATEWAY=10.0.0.254"});
    MxWriteIni(m_t->Path("/etc/eth1.conf"), {"IP/ADDRESS=10.1.0.1", "IP/NETMASK=255.0.0.0", "IP/GATEWAY=10.1.0.254"});
    // Started while the files are still good; the obstacle must affect the save alone.
    m_comm = m_t->Start();
    const std::string path = m_t->Path(broken.toLatin1().constData());
    QByteArray before[2];
    for (int i = 0; i < untouched.size(); ++i) before[i] = FileBytes(m_t->Path(untouched[i].toLatin1().constData()));
    // Something in the way that no permission bit can lift (the tests may run as root).
    if (broken == "/home/app/config") {
        // rmdir succeeds only on an empty folder, so this test must not write a setup.ini.
        QCOMPARE(rmdir(path.c_str()), 0);
        PutFile(path, "not a folder");
    } else {
        QVERIFY(unlink(path.c_str()) == 0 && mkdir(path.c_str(), 0755) == 0);
    }

    g_mxConfig->nBeep = 1;
    MxFieldSet(g_mxConfig->acEth0Address, 32, "10.9.9.9", 8);
    MxFieldSet(g_mxConfig->acEth1Address, 32, "10.8.8.8", 8);
    QSignalSpy saved(m_comm, &QMxComm::OnLoadConfig);
    OutputCapture out;
    m_comm->SaveConfig();
    const QByteArray said = out.Take();

    QCOMPARE(saved.count(), 1);
    // For the folder row the path is only the beginning of the file name in the message, which
    // contains() accepts.
    QVERIFY2(said.contains("can't write file " + QByteArray::fromStdString(path)), said.constData());
    for (int i = 0; i < untouched.size(); ++i)
        QCOMPARE(FileBytes(m_t->Path(untouched[i].toLatin1().constData())), before[i]);
    // A failed save does not roll the block back; the new values stay in use.
    QCOMPARE(g_mxConfig->nBeep, 1);
    QCOMPARE(Network()[0], QString("10.9.9.9"));
}

void TestSettings::captionsDefaultAndCut()
{
    // Four ports give four inputs and four outputs; the scene count stays at its default of 10.
    MxWriteIni(Setup(), {"system/port=4"});
    // As another program may write it: unquoted, with commas, in UTF-8.
    PutFile(Captions(), "[caption]\ninput2=\ninput3=Cam 3, left\ninput4=K\xc3\xa4mera \xe2\x82\xac\noutput3=" +
                            QByteArray(40, 'o') + "\nscene7=Evening\n");
    m_comm = m_t->Start();
    QStringList inputs, outputs, scenes;
    for (int i = 0; i < 4; ++i) {
        inputs << Field(g_mxConfig->acCaptionInput[i]);
        outputs << Field(g_mxConfig->acCaptionOutput[i]);
    }
    for (int k = 0; k < 10; ++k) scenes << Field(g_mxConfig->acCaptionScene[k]);
    // An empty caption falls back to its number, here "2". The two UTF-8 bytes of the umlaut
    // become the single byte E4, and the euro sign, which Latin-1 lacks, becomes a question mark.
    QCOMPARE(inputs, (QStringList{"1", "2", "Cam 3, left", QString::fromLatin1("K\xe4mera ?")}));
    QCOMPARE(outputs, (QStringList{"1", "2", QString(31, 'o'), "4"}));
    QCOMPARE(scenes, (QStringList{"1", "2", "3", "4", "5", "6", "Evening", "8", "9", "10"}));
    // A loop running past the port count would have put "5" here.
    QCOMPARE(int(g_mxConfig->acCaptionInput[4][0]), 0);   // beyond N: not touched
    QCOMPARE(int(g_mxConfig->acCaptionScene[10][0]), 0);  // beyond S

    QSignalSpy loaded(m_comm, &QMxComm::OnLoadCaption);
    MxFieldSet(g_mxConfig->acCaptionScene[6], 32, "changed", 7);
    m_comm->LoadCaption();
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(Field(g_mxConfig->acCaptionScene[6]), QString("Evening"));
}

void TestSettings::captionsRoundTrip_data()
{
    QTest::addColumn<QByteArray>("block");    // Latin-1 bytes in the block
    QTest::addColumn<QByteArray>("fileText"); // the value as UTF-8 in the file
    QTest::newRow("ascii") << QByteArray("Camera 1") << QByteArray("Camera 1");
    QTest::newRow("latin-1") << QByteArray("K\xe4mera \xe9t\xe9") << QByteArray("K\xc3\xa4mera \xc3\xa9t\xc3\xa9");
    QTest::newRow("comma") << QByteArray("Cam 1, left") << QByteArray("Cam 1, left");
    // The longest text that fits a 32-byte slot with its terminator.
    QTest::newRow("31 characters") << QByteArray(31, 'z') << QByteArray(31, 'z');
}

void TestSettings::captionsRoundTrip()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, fileText);
    // With two ports and ten scenes, output index 1 and scene index 9 used below are the last
    // slots in use, so a loop ending one too early would show.
    MxWriteIni(Setup(), {"system/port=2"});
    m_comm = m_t->Start();
    MxFieldSet(g_mxConfig->acCaptionOutput[1], 32, block.constData(), size_t(block.size()));
    MxFieldSet(g_mxConfig->acCaptionScene[9], 32, block.constData(), size_t(block.size()));
    QSignalSpy loaded(m_comm, &QMxComm::OnLoadCaption);
    m_comm->SaveCaption();
    // Unlike SaveConfig(), a caption save does not emit its load signal.
    QCOMPARE(loaded.count(), 0);
    // Looks at the raw bytes, since a value stored with escapes would read back correctly through
    // QSettings and still not be plain UTF-8.
    QVERIFY2(FileBytes(Captions()).contains(fileText), FileBytes(Captions()).constData());
    QCOMPARE(IniValue(Captions(), "caption/output2").toString(), QString::fromUtf8(fileText));

    // The second cycle saves what the first one loaded, so text encoded or quoted twice would
    // differ by then. The slots are cleared before each load to prove that the text comes from the
    // file.
    for (int cycle = 0; cycle < 2; ++cycle) {
        MxFieldSet(g_mxConfig->acCaptionOutput[1], 32, "", 0);
        MxFieldSet(g_mxConfig->acCaptionScene[9], 32, "", 0);
        m_comm->LoadCaption();
        QCOMPARE(QByteArray(g_mxConfig->acCaptionOutput[1]), block);
        QCOMPARE(QByteArray(g_mxConfig->acCaptionScene[9]), block);
        m_comm->SaveCaption();
    }
    QCOMPARE(QByteArray(g_mxConfig->acCaptionInput[0]), QByteArray("1"));
}

void TestSettings::captionSaveKeepsKeysBeyondTheCounts()
{
    QStringList lines{"system/port=8"};
    MxWriteIni(Setup(), lines);
    QStringList caps;
    for (int i = 1; i <= 8; ++i) caps << QString("caption/input%1=In %1").arg(i);
    caps << "caption/scene12=Far";
    MxWriteIni(Captions(), caps);
    PutFile(Captions() + ".tmp1", "stale");
    m_comm = m_t->Start();
    // Lowered after the load: the block still holds captions for eight ports, but the save may
    // write only the first four.
    g_mxConfig->nPort = 4;
    MxFieldSet(g_mxConfig->acCaptionInput[0], 32, "First", 5);
    m_comm->SaveCaption();

    QCOMPARE(IniValue(Captions(), "caption/input1").toString(), QString("First"));
    QCOMPARE(IniValue(Captions(), "caption/input4").toString(), QString("In 4"));
    for (int i = 5; i <= 8; ++i) QCOMPARE(IniValue(Captions(), QString("caption/input%1").arg(i)).toString(), QString("In %1").arg(i));
    QCOMPARE(IniValue(Captions(), "caption/scene12").toString(), QString("Far"));
    // The file had no outputs; the load filled in the number and the save writes it out.
    QCOMPARE(IniValue(Captions(), "caption/output4").toString(), QString("4"));
    // The load with eight ports put "5" in this slot as well, yet it lies beyond the count of 4 at
    // the time of the save.
    QVERIFY(!IniValue(Captions(), "caption/output5").isValid());
    QVERIFY(!FileExists(Captions() + ".tmp1"));
}

void TestSettings::captionSaveTakesAtMost31BytesOfAField()
{
    m_comm = m_t->Start();
    // Another process filled the slots to the last byte, terminators included.
    std::memset(g_mxConfig->acCaptionInput, 'A', sizeof g_mxConfig->acCaptionInput);
    std::memset(g_mxConfig->acCaptionScene, 'S', sizeof g_mxConfig->acCaptionScene);
    // Both counts are far beyond the arrays. The save must limit them to 40 scenes and 160 ports,
    // or it would read outside the block.
    g_mxConfig->nScene = 1000;
    g_mxConfig->nPort = 1 << 30;
    m_comm->SaveCaption();
    // With no terminator anywhere, a plain string read would run on through the following slots.
    QCOMPARE(IniValue(Captions(), "caption/input1").toString(), QString(31, 'A'));
    QCOMPARE(IniValue(Captions(), "caption/input160").toString(), QString(31, 'A'));
    QVERIFY(!IniValue(Captions(), "caption/input161").isValid());
    QCOMPARE(IniValue(Captions(), "caption/scene40").toString(), QString(31, 'S'));
    QVERIFY(!IniValue(Captions(), "caption/scene41").isValid());

    m_comm->LoadCaption();
    // Compares all 32 bytes of the last slot, so the terminator restored by the load is checked
    // too; a string read would stop at it unseen.
    QCOMPARE(QByteArray(g_mxConfig->acCaptionInput[159], 32), QByteArray(31, 'A') + '\0');
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
