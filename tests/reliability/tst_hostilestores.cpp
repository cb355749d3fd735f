// Hostile load on the stores of the real unit: a FIFO in place of each file it
// reads or writes, floods of saves that would wear the flash, temporary files left by a kill, the message queues removed
// and made again. After each the unit serves every way in and nothing stored is lost.
#include "mxretry.h"
#include "reliabilitytest.h"
#include "../router/routerclient.h"

#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// Counts the files renamed into place in a folder (each a whole write of a store).
class WriteCounter {
public:
    explicit WriteCounter(const std::string& dir)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, dir.c_str(), IN_MOVED_TO);
    }
    ~WriteCounter() { close(m_fd); }
    int Count(const QByteArray& name)
    {
        alignas(inotify_event) char buf[65536];
        for (;;) {
            const ssize_t n = MxReadRetry(m_fd, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && name == e->name) ++m_count;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return m_count;
    }

private:
    int m_fd = -1;
    int m_count = 0;
};

// Takes in what the unit printed (its standard output is a pipe to this process).
void ReadOutput(MxTestUnit& unit)
{
    QCoreApplication::processEvents();
    unit.Output();
}

struct QueueMessage {
    long type;
    int32_t length;
    char data[512];
};

} // namespace

class TestHostileStores : public QObject {
    Q_OBJECT
private slots:
    void fifoInPlaceOfAFile_data();
    void fifoInPlaceOfAFile();
    void floodOfSaves_data();
    void floodOfSaves();
    void temporaryFilesOfAKillAreRemoved();
    void queuesComeBack();
    void factoryPasswordIsNotInTheProgram();
};

void TestHostileStores::fifoInPlaceOfAFile_data()
{
    QTest::addColumn<QString>("file");
    for (const char* f : {"/home/app/config/setup.ini", "/home/app/config/caption.ini", "/etc/eth0.conf",
                          "/home/app/data/scene0", "/home/app/data/scene1", "/home/app/data/splice1.ini",
                          "/home/www/splice/splice.txt", "/sys/class/backlight/backlight.8/brightness",
                          "/sys/devices/virtual/thermal/thermal_zone0/temp"})
        QTest::newRow(f) << f;
}

void TestHostileStores::fifoInPlaceOfAFile()
{
    QFETCH(QString, file);
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    const std::string path = unit.Path(qPrintable(file));
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    QFile::remove(QString::fromStdString(path));
    QCOMPARE(mkfifo(path.c_str(), 0666), 0);
    QVERIFY2(unit.Start(), unit.Output().right(2000).constData());
    QByteArray wrong = MxAnswersEverywhere(unit);
    QVERIFY2(wrong.isEmpty(), wrong.constData());

    // Every store and the temperature are used once more.
    MxWire w(unit, MxWire::Control0);
    // A scene that cannot be written is no save: its file stays what it was.
    const QByteArray replies = file.endsWith("/scene1") ? "ERR.OK.OK." : "OK.OK.OK.";
    QCOMPARE(MxAsk(w, "save1.beepon.recall1.", replies.size(), 20000), replies);
    QVERIFY(MxAsk(w, "temp.", 5, 20000).startsWith("temp="));
    wrong = MxAnswersEverywhere(unit);
    QVERIFY2(wrong.isEmpty(), wrong.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(unit.Output().contains(QByteArray::fromStdString(path) + ": not a regular file") ||
                                  unit.Output().contains("can't write file " + QByteArray::fromStdString(path)),
                              unit.Output().right(2000).constData(), 20000);
    struct stat st;
    QVERIFY(stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));  // left as it is
    QVERIFY2(unit.Running(), unit.Output().right(3000).constData());
}

void TestHostileStores::floodOfSaves_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("router labels") << "labels";
    QTest::newRow("save datagrams") << "saves";
    QTest::newRow("buzzer on a control port") << "buzzer";
}

// Thousands of saves in two seconds: each file is written at most eight times at
// once and then four times a second, and ends holding the last state.
void TestHostileStores::floodOfSaves()
{
    QFETCH(QString, how);
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    QVERIFY(unit.Start());
    const bool labels = how == "labels";
    const std::string dir = unit.Path(how == "saves" ? "/home/app/data" : "/home/app/config");
    const QByteArray name = labels ? "caption.ini" : how == "saves" ? "scene1" : "setup.ini";
    WriteCounter writes(dir);

    RouterClient router;
    MxWire udp(unit, MxWire::Udp, 4002);
    MxWire serial(unit, MxWire::Control1);
    if (labels) {
        QVERIFY(router.Connect());
        router.Prelude();
    }
    QElapsedTimer t;
    t.start();
    int sent = 0;
    while (t.elapsed() < 2000) {
        ++sent;
        if (labels) {
            router.Send("INPUT LABELS:\n0 Flood " + QByteArray::number(sent) + "\n\n");
            router.Drain(0);
        } else if (how == "saves") {
            udp.Send(QByteArray::number(1 + sent % 4) + "x1.save1.");
            udp.ReadFor(0);
        } else {
            serial.Send(sent % 2 ? "beepon." : "beepoff.");
            serial.ReadFor(0);
        }
        if (sent % 16 == 0) QThread::usleep(500);  // the flood's own pace, not a wait
        // Every save prints a line: what the unit says is read as it goes, or its
        // standard output (a pipe here) would fill and hold it.
        if (sent % 256 == 0) ReadOutput(unit);
    }
    QVERIFY(sent > 500);

    // The last state lands within the pace and stays.
    const QByteArray last = labels ? "input1=Flood " + QByteArray::number(sent) + "\n"
                          : how == "buzzer" ? QByteArray(sent % 2 ? "beep=1\n" : "beep=0\n")
                                            : QByteArray();
    if (how == "saves") {
        // A datagram of the flood may be dropped: the last save is one that was answered.
        // Its query tells its replies from the flood's, which may still be coming.
        // Everything that arrives is read, so that the flood's replies do not fill the
        // socket and push this one's out.
        QByteArray answer;
        for (int i = 0; i < 80 && !answer.contains("OK.OK.3x1."); ++i) {
            ReadOutput(unit);
            udp.Send("3x1.save1.3?.");
            answer += udp.ReadFor(250);
        }
        QVERIFY2(answer.contains("OK.OK.3x1."), qPrintable(QString::fromLatin1(MxAnswersEverywhere(unit)) + unit.Output().right(1500)));
        QTRY_COMPARE_WITH_TIMEOUT(MxFile(unit.Path("/home/app/data/scene1")).left(2), QByteArray::fromHex("0200"), 10000);
    } else {
        const std::string file = dir + "/" + name.toStdString();
        QTRY_VERIFY2_WITH_TIMEOUT(MxFile(file).contains(last), MxFile(file).constData(), 10000);
    }
    QTest::qWait(600);  // any write still to come is counted too (absence is the point)
    // From the first save until now: the unit may still have been working off the
    // flood after the last one was sent.
    const qint64 seconds = (t.elapsed() + 999) / 1000;
    const int count = writes.Count(name);
    qInfo("%d saves sent in 2 s, the last on disk within %lld s: %s written %d times", sent, seconds, name.constData(), count);
    QVERIFY2(count <= 8 + 4 * int(seconds) + 3, qPrintable(QString::number(count)));
    const QByteArray wrong = MxAnswersEverywhere(unit);
    QVERIFY2(wrong.isEmpty(), wrong.constData());
    QVERIFY2(unit.Running(), unit.Output().right(3000).constData());
}

void TestHostileStores::temporaryFilesOfAKillAreRemoved()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    QDir().mkpath(QString::fromStdString(unit.Path("/home/www/splice")));
    // A pid no process has, and this test's own (a process that still runs).
    const std::string gone = "999999";
    const std::string alive = std::to_string(getpid());
    const QStringList stale = {"/home/www/splice/splice3.txt.tmp-" + QString::fromStdString(gone) + "-1",
                               "/home/app/data/scene0.tmp-" + QString::fromStdString(gone) + "-2",
                               "/home/app/config/setup.ini.tmp-" + QString::fromStdString(gone) + "-3",
                               "/etc/eth1.conf.tmp-" + QString::fromStdString(gone) + "-4"};
    const QStringList kept = {"/home/www/splice/splice3.txt.tmp-" + QString::fromStdString(alive) + "-1",
                              "/home/www/splice/splice3.txt.bak", "/home/app/data/notes.tmp-" + QString::fromStdString(gone) + "-1"};
    for (const QString& f : stale + kept) QVERIFY(MxSimRoot::WriteFile(unit.Path(qPrintable(f)), "part"));
    QVERIFY(unit.Start());
    for (const QString& f : stale) QVERIFY2(!QFile::exists(QString::fromStdString(unit.Path(qPrintable(f)))), qPrintable(f));
    for (const QString& f : kept) QVERIFY2(QFile::exists(QString::fromStdString(unit.Path(qPrintable(f)))), qPrintable(f));
    QVERIFY(unit.Output().contains("removed 4 unfinished temporary files"));
    QVERIFY2(unit.Running(), unit.Output().right(3000).constData());
}

// Another process removes both queues and makes them again: the unit uses the new ones.
void TestHostileStores::queuesComeBack()
{
    MxTestUnit unit;
    QVERIFY(unit.Start());
    for (int key : {1, 2}) QCOMPARE(msgctl(msgget(key, 0), IPC_RMID, nullptr), 0);
    QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("message queue 2 is gone"), 20000);
    const int command = msgget(1, IPC_CREAT | 0666);
    const int reply = msgget(2, IPC_CREAT | 0666);
    QVERIFY(command >= 0 && reply >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("message queue 2 attached again"), 20000);
    // The command queue has a thread of its own, which finds it again by itself.
    QVERIFY(unit.Output().contains("message queue 1 is gone"));
    QTRY_VERIFY_WITH_TIMEOUT(unit.Output().contains("message queue 1 attached again"), 20000);

    // The start's route frames (two outputs on input 1) come before anything else.
    const QByteArray start = QByteArray("F00C000000000000\r\n").repeated(2);
    QVERIFY(MxReadUntil(unit.Matrix(), start, 20000).endsWith(start));
    QueueMessage m = {1, 5, "hello"};
    int sent;
    do sent = msgsnd(command, &m, sizeof(int32_t) + 512, 0);
    while (sent < 0 && errno == EINTR);
    QCOMPARE(sent, 0);
    QVERIFY(MxReadUntil(unit.Matrix(), "hello", 20000).endsWith("hello"));
    MxWriteAll(unit.Matrix(), "board says");
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && !got.contains("board says")) {
        QueueMessage r;
        const ssize_t n = msgrcv(reply, &r, sizeof(int32_t) + 512, 0, IPC_NOWAIT);
        if (n > 0) got.append(r.data, r.length);
        else QThread::msleep(10);
    }
    QCOMPARE(got, QByteArray("board says"));
    QVERIFY2(unit.Running(), unit.Output().right(3000).constData());
}

void TestHostileStores::factoryPasswordIsNotInTheProgram()
{
    QFile program(MX_TEST_UNIT_BIN);
    QVERIFY(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    QVERIFY(bytes.size() > 100000);
    QVERIFY(!bytes.contains("40617293"));
    QVERIFY(bytes.contains("pbkdf2-sha256:4000:"));
}

QTEST_GUILESS_MAIN(TestHostileStores)
#include "tst_hostilestores.moc"
