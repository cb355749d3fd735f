// Hostile files where the stores expect their own: settings, captions and network
// files truncated, binary, huge, with 10,000 keys or with bytes that are not UTF-8;
// scene and splice files empty, of odd length or 1 MB; a folder, a dangling link or
// a link loop where a file is expected. The unit starts, keeps its values in range,
// answers on every way in, saves (or says in one line that it could not) and starts
// again from what it saved.
#include "reliabilitytest.h"

#include <QtTest>
#include <functional>

namespace {

using Prepare = std::function<void(MxTestUnit&)>;

const char* const kIniFiles[] = {"/home/app/config/setup.ini", "/home/app/config/caption.ini", "/etc/eth0.conf", "/etc/eth1.conf"};
const char* const kBinaryFiles[] = {"/home/app/data/scene0", "/home/app/data/scene1", "/home/app/data/splice1.ini",
                                    "/home/www/splice/splice1.txt"};

void Put(MxTestUnit& u, const char* file, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(u.Path(file))).path());
    QFile f(QString::fromStdString(u.Path(file)));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

void EveryIni(MxTestUnit& u, const std::function<QByteArray(const char*)>& content)
{
    for (const char* f : kIniFiles) Put(u, f, content(f));
}

QByteArray Section(const char* file)
{
    const QByteArray f(file);
    return f.endsWith("setup.ini") ? "[system]\n" : f.endsWith("caption.ini") ? "[caption]\n" : "[IP]\n";
}

QByteArray ManyKeys(const char* file)
{
    QByteArray b = Section(file);
    for (int i = 0; i < 10000; ++i) b += "key" + QByteArray::number(i) + "=" + QByteArray::number(i * 7) + "\n";
    return b + "port=8\ninput3=Three\nADDRESS=10.0.0.1\n";
}

void Huge(MxTestUnit& u, const char* file)
{
    // 100 MB: a valid start, then one endless line and a mass of short ones.
    QFile f(QString::fromStdString(u.Path(file)));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Section(file) + "port=8\nimages=");
    const QByteArray block = QByteArray("x=y\n[z\xff]\n=\n").repeated(4096);
    while (f.size() < 100 * 1024 * 1024) f.write(block);
}

} // namespace

Q_DECLARE_METATYPE(Prepare)

class TestHostileFiles : public QObject {
    Q_OBJECT
private slots:
    void start_data();
    void start();
};

void TestHostileFiles::start_data()
{
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<bool>("savesLand");  // false: the saves are refused, each said in a line

    QTest::newRow("ini truncated") << Prepare([](MxTestUnit& u) {
        EveryIni(u, [](const char* f) { return (Section(f) + "port=16\nADDR").left(Section(f).size() + 9); });
    }) << true;
    QTest::newRow("ini binary") << Prepare([](MxTestUnit& u) {
        MxBytes b(5);
        EveryIni(u, [&b](const char*) { return b.Random(8192, false); });
    }) << true;
    QTest::newRow("ini 10000 keys") << Prepare([](MxTestUnit& u) { EveryIni(u, ManyKeys); }) << true;
    QTest::newRow("ini not utf-8") << Prepare([](MxTestUnit& u) {
        EveryIni(u, [](const char* f) {
            return Section(f) + "port=\xff\xfe" "8\nimages=\xc3(\xa0\xe9\n" "input1=\xe9t\xe9\xc0\xaf\n"
                   "ADDRESS=1\xff.2.3.4\nNETMASK=\xf0\x28\x8c\x28\n";
        });
    }) << true;
    QTest::newRow("ini 100 MB") << Prepare([](MxTestUnit& u) {
        Huge(u, "/home/app/config/setup.ini");
        Huge(u, "/home/app/config/caption.ini");
    }) << false;  // not read, and left alone by the saves

    QTest::newRow("stores empty") << Prepare([](MxTestUnit& u) {
        for (const char* f : kBinaryFiles) Put(u, f, QByteArray());
    }) << true;
    QTest::newRow("stores odd length") << Prepare([](MxTestUnit& u) {
        for (const char* f : kBinaryFiles) Put(u, f, QByteArray("\x05\x00\x07", 3));
    }) << true;
    QTest::newRow("stores 1 MB") << Prepare([](MxTestUnit& u) {
        MxBytes b(11);
        for (const char* f : kBinaryFiles) Put(u, f, b.Random(1024 * 1024, false));
    }) << true;

    QTest::newRow("folders for files") << Prepare([](MxTestUnit& u) {
        for (const char* f : {"/home/app/config/setup.ini", "/home/app/config/caption.ini", "/etc/eth0.conf",
                              "/home/app/data/scene0", "/home/app/data/scene1", "/home/app/data/splice1.ini",
                              "/home/www/splice/splice.txt"})
            QVERIFY(QDir().mkpath(QString::fromStdString(u.Path(f))));
    }) << false;
    QTest::newRow("links dangling and looping") << Prepare([](MxTestUnit& u) {
        auto link = [&u](const char* target, const char* file) {
            QDir().mkpath(QFileInfo(QString::fromStdString(u.Path(file))).path());
            QVERIFY(symlink(target, u.Path(file).c_str()) == 0);
        };
        link("setup.ini", "/home/app/config/setup.ini");        // itself
        link("/nonexistent/caption", "/home/app/config/caption.ini");
        link("scene0", "/home/app/data/scene0");
        link("../data", "/home/app/data/scene1");              // a folder
        link("splice.txt", "/home/www/splice/splice.txt");
    }) << false;
    QTest::newRow("splice folder is a file") << Prepare([](MxTestUnit& u) {
        QVERIFY(QDir(QString::fromStdString(u.Path("/home/www"))).removeRecursively());
        Put(u, "/home/www", "not a folder");
    }) << true;
}

void TestHostileFiles::start()
{
    QFETCH(Prepare, prepare);
    QFETCH(bool, savesLand);
    MxTestUnit unit;
    prepare(unit);
    QVERIFY2(unit.Start(), unit.Output().right(2000).constData());
    MxConfig* c = unit.Block();
    QVERIFY(MxShared(c->nPort) >= 2 && MxShared(c->nPort) <= 160);
    QVERIFY(MxShared(c->nScene) >= 10 && MxShared(c->nScene) <= 40);
    QVERIFY(memchr(c->acImages, 0, sizeof c->acImages) && memchr(c->acLanguage, 0, sizeof c->acLanguage));
    QVERIFY(memchr(c->acEth0Address, 0, 32) && memchr(c->acCaptionInput[0], 0, 32));
    QByteArray wrong = MxAnswersEverywhere(unit);
    QVERIFY2(wrong.isEmpty(), wrong.constData());

    // Saves of every store: scene with its splice files, settings. A scene file that
    // is a folder (or a link to one) cannot be written: that save is refused.
    const QFileInfo scene1(QString::fromStdString(unit.Path("/home/app/data/scene1")));
    const QByteArray replies = scene1.isDir() ? "ERR.OK.OK." : "OK.OK.OK.";
    MxWire w(unit, MxWire::Control0);
    QCOMPARE(MxAsk(w, "save1.beepon.recall1.", replies.size(), 20000), replies);
    QVERIFY2(unit.Running(), unit.Output().right(2000).constData());
    if (savesLand) {
        // Written by the store queue on its own time, after the replies.
        QTRY_VERIFY_WITH_TIMEOUT(MxFile(unit.Path("/home/app/config/setup.ini")).contains("beep=1"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(MxFile(unit.Path("/home/app/data/scene1")).left(4), QByteArray::fromHex("01000100"), 20000);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(unit.Output().contains("can't write file"), unit.Output().right(2000).constData(), 20000);
    }

    // And it starts again from what it saved.
    QVERIFY(unit.Restart());
    wrong = MxAnswersEverywhere(unit);
    QVERIFY2(wrong.isEmpty(), wrong.constData());
    if (savesLand) QCOMPARE(MxShared(unit.Block()->nBeep), 1);
    const int code = unit.Stop();
    QVERIFY2(code == 0, unit.Output().right(2000).constData());
}

QTEST_GUILESS_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
