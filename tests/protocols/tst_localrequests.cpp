// The local requests of the board's other processes, against the real unit: each
// answered "OK" or with its reason, each change landing where it lands (the route
// frame at the matrix port, the files on disk), a refused one changing nothing.
#include "mxdocexamples.h"
#include "mxframedecoder.h"
#include "mxretry.h"
#include "mxtestunit.h"

#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QtTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kPorts = 4;

std::string Ask(const std::string& line)
{
    std::string reply;
    MxLocalRequest(line, &reply, 5000);
    return reply;
}

constexpr char kWeb[] = "@web 192.0.2.7:51234/operator ";

// The newest record numbers of the log.
uint64_t LastRecord()
{
    const std::string r = Ask("log 0 1");
    return r.rfind("OK ", 0) == 0 ? std::stoull(r.substr(3)) : 0;
}

// Waits for a record after seq whose line, from its kind on, starts with prefix.
bool Recorded(uint64_t after, const std::string& prefix)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        const std::string r = Ask("log " + std::to_string(after) + " 500");
        const size_t sp = r.find(' ', 3);
        for (size_t at = sp; at != std::string::npos && at + 1 < r.size();) {
            const size_t tab = r.find('\t', at + 1);
            const std::string line = r.substr(at + 1, tab == std::string::npos ? std::string::npos : tab - at - 1);
            const size_t kind = line.find(' ', line.find(' ') + 1);
            if (kind != std::string::npos && line.compare(kind + 1, prefix.size(), prefix) == 0) return true;
            at = tab;
        }
        QThread::msleep(20);
    }
    return false;
}

// The count of caption.ini's writes, from the counters request.
int CaptionStores()
{
    const std::string r = Ask("counters");
    const std::string key = "store_writes_total{file=\"caption.ini\"} ";
    const size_t at = r.find(key);
    return at == std::string::npos ? -1 : std::atoi(r.c_str() + at + key.size());
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A caption's text as a log line writes it.
std::string LogText(const QString& text)
{
    std::string out;
    for (char c : text.toStdString()) {
        if (c == ' ' || c == '%' || c == ',') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

int ConnectLocal()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, MxLocalSocketPath().c_str(), sizeof a.sun_path - 1);
    if (MxConnectRetry(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

} // namespace

class TestLocalRequests : public QObject {
    Q_OBJECT

    MxTestUnit m_unit;
    MxFrameDecoder m_decoder;

    // Waits for the next route frame at the matrix port: its routes ("1:3 2:- ...").
    QString NextRoutes(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            for (const QString& line : m_decoder.Feed(MxReadFor(m_unit.Matrix(), 20)))
                if (line.startsWith("route ")) return line.section(" | ", 1, 1);
        }
        return QString();
    }

    QByteArray LiveMap() const
    {
        return QByteArray(reinterpret_cast<const char*>(const_cast<MxTestUnit&>(m_unit).Block()->anRouteMap), 2 * kPorts);
    }

    QString SetupValue(const char* key)
    {
        return QSettings(QString::fromStdString(m_unit.Path("/home/app/config/setup.ini")), QSettings::IniFormat)
            .value(key)
            .toString();
    }

private slots:
    void initTestCase()
    {
        m_unit.SetSetup({QString("system/port=%1").arg(kPorts), "system/beep=1"});
        QVERIFY(m_unit.Start());
        MxSetBoardRoot(m_unit.Board().Dir());
    }
    void cleanupTestCase() { QCOMPARE(m_unit.Stop(), 0); }

    // Only processes with the board's group may connect.
    void socketIsLocalAndGroupOnly()
    {
        struct stat st = {};
        QCOMPARE(stat(MxLocalSocketPath().c_str(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0660);
    }

    // A salvo that switches outputs off is one change: one frame carries all of it,
    // and no frame shows a part of it.
    void salvoWithOffIsOneFrame()
    {
        // Every entry new, so a frame follows whatever the unit started with.
        QCOMPARE(Ask("salvo 1:2 2:3 3:4 4:off"), std::string("OK"));
        QElapsedTimer t;
        t.start();
        QString routes;
        while (routes != "1:2 2:3 3:4 4:-" && t.elapsed() < 5000) routes = NextRoutes();
        QCOMPARE(routes, QString("1:2 2:3 3:4 4:-"));
        QCOMPARE(Ask("salvo 1:3 2:off 4:1"), std::string("OK"));
        QCOMPARE(NextRoutes(), QString("1:3 2:- 3:4 4:1"));
    }

    void scenesCaptionIsStored()
    {
        QCOMPARE(Ask("scene-caption 2 Caf\xc3\xa9 S\xc3\xbc" "d"), std::string("OK"));
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionScene[1]), QByteArray("Caf\xe9 S\xfc" "d"));
        const QString file = QString::fromStdString(m_unit.Path("/home/app/config/caption.ini"));
        auto stored = [&file] {
            QSettings ini(file, QSettings::IniFormat);
            ini.setIniCodec("UTF-8");
            return ini.value("caption/scene2").toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(stored(), QString::fromUtf8("Caf\xc3\xa9 S\xc3\xbc" "d"), 10000);
    }

    // A scene saved and recalled from the web: the scene file holds the live map, the
    // recall's routes reach the matrix port at once and its answer follows the
    // splice layout a second later; other connections are answered meanwhile. Each
    // is recorded as the web's, with its peer.
    void scenesSavedAndRecalledAsWeb()
    {
        const uint64_t from = LastRecord();
        QCOMPARE(Ask("salvo 1:4 2:3 3:2 4:1"), std::string("OK"));
        const QByteArray saved = LiveMap();
        QCOMPARE(Ask(kWeb + std::string("scene-save 2")), std::string("OK"));
        auto file = [this] {
            QFile f(QString::fromStdString(m_unit.Path("/home/app/data/scene2")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(file(), saved, 10000);
        QVERIFY(Recorded(from, "scene-save web 192.0.2.7:51234/operator "));
        QCOMPARE(Ask("salvo 1:1 2:1 3:1 4:1"), std::string("OK"));
        QElapsedTimer t;
        QString routes;
        t.start();
        while (routes != "1:1 2:1 3:1 4:1" && t.elapsed() < 5000) routes = NextRoutes();
        QCOMPARE(routes, QString("1:1 2:1 3:1 4:1"));

        const int fd = ConnectLocal();
        QVERIFY(fd >= 0);
        t.restart();
        MxWriteAll(fd, kWeb + QByteArray("scene-recall 2\nscene-save 0\n"));
        QCOMPARE(NextRoutes(), QString("1:4 2:3 3:2 4:1"));
        QCOMPARE(Ask("salvo 4:4"), std::string("OK"));  // not held by the waiting recall
        QCOMPARE(MxReadUntil(fd, "ERR no scene 0\n", 5000), QByteArray("OK\nERR no scene 0\n"));
        QVERIFY2(t.elapsed() >= 900, "answered before its splice layout");
        close(fd);
        QVERIFY(Recorded(from, "scene-recall web 192.0.2.7:51234/operator "));
        QVERIFY(Recorded(from, "splice web 192.0.2.7:51234/operator "));
    }

    // Port captions from the web as a router client's label blocks store them: the
    // block, caption.ini, and a caption record with the web's peer.
    void portCaptionsAsWeb()
    {
        const uint64_t from = LastRecord();
        const QString file = QString::fromStdString(m_unit.Path("/home/app/config/caption.ini"));
        auto stored = [&file](const char* key) {
            QSettings ini(file, QSettings::IniFormat);
            ini.setIniCodec("UTF-8");
            return ini.value(key).toString();
        };
        // A router client is told, and its lock keeps an output's caption.
        const int router = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(9990);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(MxConnectRetry(router, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        QVERIFY(MxReadUntil(router, "END PRELUDE:\n\n", 5000).contains("END PRELUDE:\n\n"));
        MxWriteAll(router, "VIDEO OUTPUT LOCKS:\n0 O\n\n");
        QVERIFY(MxReadUntil(router, "ACK\n\n", 5000).contains("ACK\n\n"));
        const QByteArray kept(m_unit.Block()->acCaptionOutput[0]);
        QCOMPARE(Ask("caption output 1 Taken"), std::string("ERR output 1 locked"));
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionOutput[0]), kept);
        QCOMPARE(Ask(kWeb + std::string("caption input 3 Cam\xc3\xa9ra 3")), std::string("OK"));
        const QByteArray told = "INPUT LABELS:\n2 Cam\xc3\xa9ra 3\n\n";
        QVERIFY(MxReadUntil(router, told, 10000).contains(told));
        MxWriteAll(router, "VIDEO OUTPUT LOCKS:\n0 U\n\n");  // free for the salvos after this
        QVERIFY(MxReadUntil(router, "ACK\n\n", 5000).contains("ACK\n\n"));
        close(router);
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionInput[2]), QByteArray("Cam\xe9ra 3"));
        QCOMPARE(Ask(kWeb + std::string("caption output 4 Monitor")), std::string("OK"));
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionOutput[3]), QByteArray("Monitor"));
        QTRY_COMPARE_WITH_TIMEOUT(stored("caption/input3"), QString::fromUtf8("Cam\xc3\xa9ra 3"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(stored("caption/output4"), QString("Monitor"), 10000);
        QVERIFY(Recorded(from, "caption web 192.0.2.7:51234/operator "));
        // An empty caption becomes the port's number, as a label block's does.
        QCOMPARE(Ask("caption output 4 "), std::string("OK"));
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionOutput[3]), QByteArray("4"));
    }

    // Several captions in one request, split by tabs, are one change: every one
    // checked first, a refusal changing none of them; taken, they reach the block,
    // caption.ini in one write, and the log as the web's, each with its peer.
    void captionBatch_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("locked");           // output a router client holds, 0: none
        QTest::addColumn<QStringList>("captions");  // "input 2=text" once taken
        const QByteArray web = kWeb;
        QTest::newRow("inputs, outputs and a scene") << web + "caption input 1 Cam | 1\toutput 2 Big screen\tinput 2 Desk, 50%\tscene 3 Late show\toutput 3 Wall"
                                                     << QByteArray("OK") << 0
                                                     << QStringList{"input 1=Cam | 1", "output 2=Big screen", "input 2=Desk, 50%",
                                                                    "scene 3=Late show", "output 3=Wall"};
        QTest::newRow("empty is the number") << web + "caption output 3 \tinput 4 Far" << QByteArray("OK") << 0
                                             << QStringList{"output 3=3", "input 4=Far"};
        QTest::newRow("locked output refuses whole") << web + "caption input 1 Never\toutput 2 Never\toutput 1 Never"
                                                     << QByteArray("ERR output 2 locked") << 2 << QStringList();
        QTest::newRow("input of a locked number is free") << web + "caption input 2 Free\toutput 1 Open" << QByteArray("OK") << 2
                                                          << QStringList{"input 2=Free", "output 1=Open"};
        QTest::newRow("no such output") << web + "caption input 1 Never\toutput 5 Never" << QByteArray("ERR no output 5") << 0 << QStringList();
        QTest::newRow("no such scene") << web + "caption input 1 Never\tscene 0 Never" << QByteArray("ERR no scene 0") << 0 << QStringList();
        QTest::newRow("too long") << web + "caption input 1 Never\toutput 2 0123456789012345678901234567890123"
                                  << QByteArray("ERR output 2: caption longer than 31 bytes") << 0 << QStringList();
        QTest::newRow("not Latin-1") << web + "caption input 1 Never\tinput 2 \xe2\x82\xac"
                                     << QByteArray("ERR input 2: caption not in Latin-1") << 0 << QStringList();
        QTest::newRow("named twice") << web + "caption input 3 Never\toutput 3 Never\tinput 3 Again"
                                     << QByteArray("ERR input 3 named twice") << 0 << QStringList();
        QTest::newRow("an empty part") << web + "caption input 1 Never\t" << QByteArray("ERR caption input|output|scene <n> <text>") << 0
                                       << QStringList();
        QTest::newRow("no kind") << web + "caption input 1 Never\t2 Never" << QByteArray("ERR caption input|output|scene <n> <text>") << 0
                                 << QStringList();
    }
    void captionBatch()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(int, locked);
        QFETCH(QStringList, captions);
        auto field = [this](const QString& which) {
            const int n = which.section(' ', 1, 1).toInt() - 1;
            MxConfig* c = m_unit.Block();
            return which.startsWith("input")    ? QByteArray(c->acCaptionInput[n])
                   : which.startsWith("output") ? QByteArray(c->acCaptionOutput[n])
                                                : QByteArray(c->acCaptionScene[n]);
        };
        auto block = [this] {
            MxConfig* c = m_unit.Block();
            return QByteArray(c->acCaptionInput[0], 32 * kPorts) + QByteArray(c->acCaptionOutput[0], 32 * kPorts) +
                   QByteArray(c->acCaptionScene[0], 32 * 10);
        };
        const QString file = QString::fromStdString(m_unit.Path("/home/app/config/caption.ini"));
        auto stored = [&file](const QString& which) {
            QSettings ini(file, QSettings::IniFormat);
            ini.setIniCodec("UTF-8");
            return ini.value("caption/" + which.section(' ', 0, 0) + which.section(' ', 1, 1)).toString();
        };
        int router = -1;
        if (locked) {
            router = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(9990);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(MxConnectRetry(router, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
            QVERIFY(MxReadUntil(router, "END PRELUDE:\n\n", 5000).contains("END PRELUDE:\n\n"));
            MxWriteAll(router, "VIDEO OUTPUT LOCKS:\n" + QByteArray::number(locked - 1) + " O\n\n");
            QVERIFY(MxReadUntil(router, "ACK\n\n", 5000).contains("ACK\n\n"));
        }
        const QByteArray before = block();
        const QByteArray fileBefore = ReadFile(file);
        const int stores = CaptionStores();
        const uint64_t from = LastRecord();
        std::string got;
        MxLocalRequest(request.toStdString(), &got, 5000);
        if (router >= 0) {
            MxWriteAll(router, "VIDEO OUTPUT LOCKS:\n" + QByteArray::number(locked - 1) + " U\n\n");
            QVERIFY(MxReadUntil(router, "ACK\n\n", 5000).contains("ACK\n\n"));
            close(router);
        }
        QCOMPARE(QByteArray(got.c_str()), reply);
        if (captions.isEmpty()) {
            QCOMPARE(block(), before);
            QCOMPARE(CaptionStores(), stores);
            QCOMPARE(ReadFile(file), fileBefore);
            return;
        }
        for (const QString& c : captions) {
            const QString which = c.section('=', 0, 0), text = c.section('=', 1);
            QCOMPARE(QString::fromLatin1(field(which)), text);
            QTRY_COMPARE_WITH_TIMEOUT(stored(which), text, 10000);
            QVERIFY2(Recorded(from, "caption web 192.0.2.7:51234/operator " + which.section(' ', 1, 1).toStdString() + " - " +
                                        which.section(' ', 0, 0).toStdString() + "=" + LogText(text)),
                     qPrintable(c));
        }
        // Every caption in the file by the one write (counted once it is renamed in).
        QTRY_COMPARE_WITH_TIMEOUT(CaptionStores(), stores + 1, 10000);
    }

    // The settings as the block holds them reach setup.ini.
    void settingsAreSaved()
    {
        QCOMPARE(SetupValue("system/beep"), QString("1"));
        m_unit.Block()->nBeep = 0;
        QCOMPARE(Ask("save-settings"), std::string("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(SetupValue("system/beep"), QString("0"), 10000);
    }

    // Refused requests say why and change nothing: a salvo is taken whole or not.
    void refusalsChangeNothing()
    {
        const struct {
            const char* request;
            const char* reply;
        } rows[] = {
            {"salvo", "ERR no routes"},
            {"salvo 0:1", "ERR no output 0"},
            {"salvo 5:1", "ERR no output 5"},
            {"salvo 1:2 2:9", "ERR no input 9"},
            {"salvo 1:2 2:x", "ERR no input x"},
            {"salvo 1:2 1:3", "ERR output 1 named twice"},
            {"salvo 1-2", "ERR route not <output>:<input>|off: 1-2"},
            {"scene-caption 0 A", "ERR no scene 0"},
            {"scene-caption x A", "ERR no scene x"},
            {"scene-caption 2 0123456789012345678901234567890123", "ERR caption longer than 31 bytes"},
            {"scene-caption 2 \xe2\x82\xac", "ERR caption not in Latin-1"},
            {"save-settings now", "ERR save-settings takes nothing"},
            {"scene-save", "ERR no scene "},
            {"scene-save 0", "ERR no scene 0"},
            {"scene-recall 99", "ERR no scene 99"},
            {"scene-recall 1 2", "ERR no scene 1 2"},
            {"caption side 1 A", "ERR caption input|output|scene <n> <text>"},
            {"caption input 0 A", "ERR no input 0"},
            {"caption output 5 A", "ERR no output 5"},
            {"caption input 1 0123456789012345678901234567890123", "ERR caption longer than 31 bytes"},
            {"caption output 1 \xe2\x82\xac", "ERR caption not in Latin-1"},
            {"@web", "ERR @web without a peer"},
            {"", "ERR empty request"},
            {"frobnicate 1", "ERR unknown request frobnicate"},
        };
        const QByteArray map = LiveMap();
        const QByteArray caption(m_unit.Block()->acCaptionScene[1]);
        const QByteArray input(m_unit.Block()->acCaptionInput[0]);
        for (const auto& r : rows) {
            std::string reply;
            QVERIFY2(!MxLocalRequest(r.request, &reply, 5000), r.request);
            QCOMPARE(QByteArray(reply.c_str()), QByteArray(r.reply));
        }
        QCOMPARE(LiveMap(), map);
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionScene[1]), caption);
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionInput[0]), input);
    }

    // Several lines on one connection are answered in order; a line over the limit
    // is refused and the connection closed; the unit goes on answering.
    void linesOnOneConnection()
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, MxLocalSocketPath().c_str(), sizeof a.sun_path - 1);
        QCOMPARE(MxConnectRetry(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        MxWriteAll(fd, "salvo 1:2\nnope\r\nsalvo 1:9\n");
        QCOMPARE(MxReadUntil(fd, "ERR no input 9\n", 5000),
                 QByteArray("OK\nERR unknown request nope\nERR no input 9\n"));
        MxWriteAll(fd, QByteArray(40000, 'a'));
        QCOMPARE(MxReadUntil(fd, "\n", 5000), QByteArray("ERR line too long\n"));
        char c;
        QCOMPARE(MxReadRetry(fd, &c, 1), ssize_t(0));  // closed
        close(fd);
        QCOMPARE(Ask("salvo 1:1"), std::string("OK"));
    }

    // A watch is answered at once on a new connection, then only after a change,
    // once however many changes came meanwhile; the lines after a waiting watch
    // wait with it.
    void watchTellsOfChanges()
    {
        const int fd = ConnectLocal();
        QVERIFY(fd >= 0);
        MxWriteAll(fd, "watch\n");
        QCOMPARE(MxReadUntil(fd, "\n", 5000), QByteArray("OK\n"));
        // Asks until a watch waits. The pass loop tells once more of a change it sees
        // in the map (another process may have made it): one more answer may come,
        // then none while nothing changes.
        const auto settle = [fd] {
            for (int answered = 0;; ++answered) {
                MxWriteAll(fd, "watch\n");
                const QByteArray r = MxReadUntil(fd, "\n", 300);
                if (r.isEmpty()) return true;
                if (r != "OK\n" || answered == 2) return false;
            }
        };
        QVERIFY2(settle(), "a watch answered again and again while nothing changes");
        // A watch waits; the line behind it waits with it.
        MxWriteAll(fd, "salvo 9:1\n");
        QCOMPARE(MxReadUntil(fd, "\n", 300), QByteArray());  // absence is the point
        QCOMPARE(Ask("salvo 1:2"), std::string("OK"));
        QCOMPARE(Ask("salvo 1:3"), std::string("OK"));
        QCOMPARE(MxReadUntil(fd, "ERR no output 9\n", 5000), QByteArray("OK\nERR no output 9\n"));
        // Many changes while no watch waits: the next watch is due at once.
        for (int k = 0; k < 20; ++k) QCOMPARE(Ask("salvo 2:" + std::to_string(1 + k % 4)), std::string("OK"));
        MxWriteAll(fd, "watch\n");
        QCOMPARE(MxReadUntil(fd, "\n", 5000), QByteArray("OK\n"));
        QVERIFY2(settle(), "a watch answered again and again while nothing changes");
        QCOMPARE(Ask("scene-caption 3 Late show"), std::string("OK"));  // a caption is a change too
        QCOMPARE(MxReadUntil(fd, "\n", 5000), QByteArray("OK\n"));
        // A write into the map by another process is told within a pass.
        QVERIFY2(settle(), "a watch answered again and again while nothing changes");
        uint8_t& output3 = m_unit.Block()->anRouteMap[4];  // output 3's input, low byte
        output3 = output3 == 1 ? 2 : 1;
        QCOMPARE(MxReadUntil(fd, "\n", 5000), QByteArray("OK\n"));
        close(fd);
    }

    // docs/shared-block.md's exchange, line by line on one connection.
    void documentedExchange()
    {
        const QList<MxDocExample> examples =
            MxDocExamples(MxDocRead(MX_TEST_SOURCE_DIR "/docs/shared-block.md"), "local");
        QCOMPARE(examples.size(), 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, MxLocalSocketPath().c_str(), sizeof a.sun_path - 1);
        QCOMPARE(MxConnectRetry(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        for (const MxDocLine& l : examples[0].lines) {
            if (l.kind == ">") MxWriteAll(fd, l.text + '\n');
            else if (l.kind == "<") QCOMPARE(MxReadUntil(fd, "\n", 5000), l.text + '\n');
        }
        close(fd);
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionScene[0]), QByteArray("Studio A"));
        // The captions of the batch that was taken, and none of the one refused.
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionInput[1]), QByteArray("Camera 2"));
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionOutput[0]), QByteArray("Monitor"));
        QCOMPARE(QByteArray(m_unit.Block()->acCaptionScene[1]), QByteArray("Evening"));
        QVERIFY(QByteArray(m_unit.Block()->acCaptionInput[2]) != "Desk");
    }

    // Without a unit the client says so at once instead of waiting.
    void noUnit()
    {
        const std::string root = m_unit.Board().Dir();
        MxSetBoardRoot(root + "/nowhere");
        std::string reply;
        QElapsedTimer t;
        t.start();
        QVERIFY(!MxLocalRequest("save-settings", &reply, 5000));
        QVERIFY2(reply.rfind("ERR no unit: ", 0) == 0, reply.c_str());
        QVERIFY(t.elapsed() < 4000);
        QVERIFY(!MxLocalRequest("a\nb", &reply, 5000));
        QCOMPARE(QByteArray(reply.c_str()), QByteArray("ERR request holds a newline"));
        MxSetBoardRoot(root);
    }
};

QTEST_MAIN(TestLocalRequests)
#include "tst_localrequests.moc"
