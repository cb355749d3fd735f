// The event log through mxweb against the real unit: changes by TCP 5000 and by the
// page (routes, scenes, captions) with their way in and peer, what an operator and
// an installer see (JSON and CSV), undo of a change at the matrix port and in the
// log, and undo refused.
#include "mxwire.h"
#include "mxretry.h"
#include "mxwebfixture.h"

#include <QJsonDocument>
#include <QtTest>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Login() posts this body as it stands. access() tries another password and expects 401, so the
// two must stay different.
const char kPassword[] = R"({"password":"40617293"})";

// One command over TCP 5000; its reply.
QByteArray Tcp(const QByteArray& command)
{
    const int fd = MxWire::ConnectTcp(5000);
    // A failed connection gives an empty reply. Callers compare with "OK.", so they fail there
    // instead of writing to a bad descriptor.
    if (fd < 0) return QByteArray();
    MxWriteAll(fd, command);
    // Replies end in a full stop, as "OK." does, so reading up to the first one takes in the whole
    // reply to a single command.
    const QByteArray reply = MxReadUntil(fd, ".", 5000);
    ::close(fd);
    return reply;
}

// Request headers for a caller: with an empty cookie no header is sent at all, and the request
// counts as an operator's.
QList<QByteArray> As(const QByteArray& cookie)
{
    return cookie.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{"Cookie: " + cookie};
}

// One page of the log as JSON: its records in "events", where to read on in "next", the newest
// number in "last". Without a cookie it is the operator's view.
QJsonObject Log(quint64 since, const QByteArray& cookie = QByteArray())
{
    return MxHttp("GET", "/api/log?since=" + QByteArray::number(since), QByteArray(), As(cookie)).Json();
}

// The newest sequence number. Asking from 2^40, far above any number these tests reach, gives
// "last" without fetching old records. Tests take it before their changes, so that WaitFor()
// starts behind what earlier tests logged.
quint64 Last()
{
    return quint64(Log(quint64(1) << 40).value("last").toDouble());
}

// The records after since, until one holds (or 10 s pass): all read so far.
QJsonArray WaitFor(quint64 since, const std::function<bool(const QJsonObject&)>& holds,
                   const QByteArray& cookie = QByteArray())
{
    QJsonArray all;
    QElapsedTimer t;
    t.start();
    // Running out of time is no failure here: the caller gets what was read, and its own Find() or
    // comparison then fails on the missing record.
    while (t.elapsed() < 10000) {
        const QJsonObject page = Log(since, cookie);
        for (const QJsonValue& v : page.value("events").toArray()) {
            all.append(v);
            // Returns in the middle of a page, so records behind the match are left out. The
            // condition must therefore fit the last record a caller needs, not the first.
            if (holds(v.toObject())) return all;
        }
        // An answer without "next" keeps the old position, so the next round asks again from
        // there. Falling back to 0 would read the whole log and append records twice.
        since = quint64(page.value("next").toDouble(double(since)));
        QThread::msleep(20);
    }
    return all;
}

// Every record the caller may see, page by page.
QJsonArray All(const QByteArray& cookie)
{
    QJsonArray all;
    for (quint64 since = 0;;) {
        const QJsonObject page = Log(since, cookie);
        for (const QJsonValue& v : page.value("events").toArray()) all.append(v);
        const quint64 next = quint64(page.value("next").toDouble());
        // Done once the page reaches the newest record. With last at 250, a next of 100 goes round
        // again and a next of 250 ends it. A next that does not move ends it too, or the loop
        // would ask for the same page for ever.
        if (next >= quint64(page.value("last").toDouble()) || next == since) return all;
        since = next;
    }
}

// Routes output (1-based) over TCP 5000 to an input it does not show.
QByteArray Reroute(int output)
{
    // The array counts from 0 and outputs from 1. An output on input 2 goes to 3 and one on any
    // other input goes to 2, so the command is a real change whatever earlier tests left behind.
    const int now = MxHttp("GET", "/api/state").Json().value("routes").toArray().at(output - 1).toInt();
    return Tcp(QByteArray::number(now == 2 ? 3 : 2) + "x" + QByteArray::number(output) + ".");
}

// The first match in log order. Without one the object is empty, its values read as "" or 0, and
// the caller's comparisons fail.
QJsonObject Find(const QJsonArray& events, const std::function<bool(const QJsonObject&)>& holds)
{
    for (const QJsonValue& v : events)
        if (holds(v.toObject())) return v.toObject();
    return QJsonObject();
}

// Builds the "routes" list of a record from triples of output, before and after: {3, 1, 2} is
// output 3 going from input 1 to input 2. The order of the triples counts in a comparison, the
// order of the keys does not.
QJsonArray Routes(std::initializer_list<std::array<int, 3>> changes)
{
    QJsonArray a;
    for (const auto& c : changes) a.append(QJsonObject{{"output", c[0]}, {"before", c[1]}, {"after", c[2]}});
    return a;
}

// The page's peer: the browser's address and source port, then the role.
bool IsWebPeer(const QString& peer, const QString& role)
{
    const QRegularExpressionMatch m = QRegularExpression("^127\\.0\\.0\\.1:([0-9]+)/(\\w+)$").match(peer);
    return m.hasMatch() && m.captured(1).toInt() > 0 && m.captured(2) == role;
}

} // namespace

// Qt Test runs the slots in the order declared here, all against one unit and one mxweb, so routes
// and log records carry over from test to test. waysIn() counts on the routes the unit starts with
// and undoRefused() on those undo() leaves, so moving a slot can break another.
class TestWebLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void waysIn();
    void scenesAsWeb();
    void portCaptionsAsWeb();
    void access();
    void csv();
    void undo();
    void undoRefused();
    void badQuery_data();
    void badQuery();
    void swp08Status();

private:
    QByteArray Login();
    // The input each output shows, output 1 at index 0; inputs count from 1 and 0 is off. It asks
    // anew on each call, which the retrying comparison in undo() needs.
    QJsonArray Map() { return MxHttp("GET", "/api/state").Json().value("routes").toArray(); }
    // Declared before m_web, so it is destroyed after it: mxweb's object goes before the unit it
    // was started on.
    MxTestUnit m_unit;
    MxWebProcess m_web;
};

void TestWebLog::initTestCase()
{
    MxWebPrepareUnit(m_unit);
    QVERIFY(m_unit.Start());
    QVERIFY(m_web.Start(m_unit.Path("")));
    // mxweb can answer before it has found the unit running. The tests send most requests once,
    // without a retry, so they must not start earlier.
    QTRY_VERIFY_WITH_TIMEOUT(MxHttp("GET", "/api/state").Json().value("running").toBool(), 20000);
}

void TestWebLog::cleanupTestCase()
{
    m_web.Stop();
}

// Logs in and returns the cookie for As(), or an empty array if refused. Only the part before the
// first semicolon is kept, since the attributes behind it do not belong in a request. Each call
// also puts a "login" record in the log.
QByteArray TestWebLog::Login()
{
    const MxHttpReply r = MxHttp("POST", "/api/login", kPassword);
    const QByteArray cookie = r.Header("Set-Cookie");
    return r.status == 200 ? cookie.left(cookie.indexOf(';')) : QByteArray();
}

void TestWebLog::waysIn()
{
    const quint64 from = Last();
    QCOMPARE(Tcp("2x3."), QByteArray("OK."));
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":3,"input":4},{"output":4,"input":0}]})").status, 200);
    // The web change is made second, so once its record is read the TCP one is in the list as
    // well.
    const QJsonArray events = WaitFor(from, [](const QJsonObject& e) { return e.value("way") == "web"; });
    const QJsonObject tcp = Find(events, [](const QJsonObject& e) { return e.value("way") == "tcp"; });
    QCOMPARE(tcp.value("kind").toString(), QString("route"));
    QVERIFY2(tcp.value("peer").toString().startsWith("127.0.0.1:"), qPrintable(tcp.value("peer").toString()));
    // Expects output 3 on input 1 beforehand, which holds as long as no earlier test moves it.
    QCOMPARE(tcp.value("routes").toArray(), Routes({{3, 1, 2}}));
    // The page's salvo, "off" in it, is one record with the browser's address and role.
    const QJsonObject web = Find(events, [](const QJsonObject& e) { return e.value("way") == "web"; });
    QCOMPARE(web.value("kind").toString(), QString("route"));
    QVERIFY2(IsWebPeer(web.value("peer").toString(), "operator"), qPrintable(web.value("peer").toString()));
    // Output 3 comes from input 2, where the TCP command put it a moment ago, and output 4 goes
    // from 1 to 0, which is off.
    QCOMPARE(web.value("routes").toArray(), Routes({{3, 2, 4}, {4, 1, 0}}));
    QVERIFY(web.value("seq").toDouble() > tcp.value("seq").toDouble());
    QVERIFY(QDateTime::fromString(web.value("time").toString(), Qt::ISODateWithMs).isValid());
}

// The page's scene save and recall are the web's, with the browser's address and role:
// the save, the recall and its routes alike.
void TestWebLog::scenesAsWeb()
{
    const quint64 from = Last();
    QCOMPARE(MxHttp("POST", "/api/scenes/2/save", "{}").status, 200);
    // Moves output 2 away from what the scene holds. Otherwise the recall would have no route to
    // change and the check for its route record would find none.
    QCOMPARE(Reroute(2), QByteArray("OK."));
    QCOMPARE(MxHttp("POST", "/api/scenes/2/recall", "{}").status, 200);
    // Reading stops at the recall's own record, so the route record looked for below has to come
    // before it in the log.
    const QJsonArray events = WaitFor(from, [](const QJsonObject& e) { return e.value("kind") == "scene-recall"; });
    for (const char* kind : {"scene-save", "scene-recall"}) {
        const QJsonObject e = Find(events, [kind](const QJsonObject& r) { return r.value("kind") == kind; });
        QCOMPARE(e.value("number").toInt(), 2);
        QCOMPARE(e.value("way").toString(), QString("web"));
        QVERIFY2(IsWebPeer(e.value("peer").toString(), "operator"), qPrintable(e.value("peer").toString()));
    }
    // Reroute() left a route record too, with way "tcp"; asking for "web" picks the one made by
    // the recall.
    const QJsonObject back = Find(events, [](const QJsonObject& e) { return e.value("kind") == "route" && e.value("way") == "web"; });
    QVERIFY2(IsWebPeer(back.value("peer").toString(), "operator"), qPrintable(back.value("peer").toString()));
}

// The page's input and output captions are the web's too, one record each with the
// browser's address and role.
void TestWebLog::portCaptionsAsWeb()
{
    const quint64 from = Last();
    // The cookie is for reading the log only, as operators do not see caption records. The two
    // requests below go without it, which is why their peer is an operator.
    const QByteArray cookie = Login();
    QVERIFY(!cookie.isEmpty());
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"input","number":2,"text":"Desk 2"})").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"output","number":3,"text":"Wall, left"})").status, 200);
    const QJsonArray events = WaitFor(from, [](const QJsonObject& e) { return e.value("text") == "output=Wall, left"; }, cookie);
    const struct {
        int number;
        const char* text;
    } made[] = {{2, "input=Desk 2"}, {3, "output=Wall, left"}};
    for (const auto& m : made) {
        // The text joins the kind of caption and its new wording with an equals sign, so it tells
        // the two records apart.
        const QJsonObject e = Find(events, [&m](const QJsonObject& r) { return r.value("text") == m.text; });
        QCOMPARE(e.value("kind").toString(), QString("caption"));
        QCOMPARE(e.value("number").toInt(), m.number);
        QCOMPARE(e.value("way").toString(), QString("web"));
        QVERIFY2(IsWebPeer(e.value("peer").toString(), "operator"), qPrintable(e.value("peer").toString()));
    }
}

// Installers see everything; operators the routing and scene records only.
void TestWebLog::access()
{
    const quint64 from = Last();
    // The refused login is meant to leave a record of its own, checked below, whose peer names the
    // role that was asked for.
    QCOMPARE(MxHttp("POST", "/api/login", R"({"password":"1111"})").status, 401);
    const QByteArray cookie = Login();
    QVERIFY(!cookie.isEmpty());
    // Logins are told to the unit off the server's loop: in the log a moment later.
    WaitFor(from, [](const QJsonObject& e) { return e.value("kind") == "login"; }, cookie);
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"scene","number":3,"text":"Late show"})").status, 200);
    QCOMPARE(MxHttp("POST", "/api/scenes/3/save", "{}").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/settings", R"({"beep":0})", As(cookie)).status, 200);
    // Made last and over TCP because both roles see route records: it marks the end of this test's
    // records for either reader.
    QCOMPARE(Reroute(1), QByteArray("OK."));
    auto isLast = [](const QJsonObject& e) { return e.value("way") == "tcp" && e.value("routes").toArray().size() == 1; };
    const QJsonArray installer = WaitFor(from, isLast, cookie);
    // Reads the same stretch again from the same start, without the cookie, so the two lists
    // differ only by what the role may see.
    const QJsonArray operatorSees = WaitFor(from, isLast);

    const QString failedPeer =
        Find(installer, [](const QJsonObject& e) { return e.value("kind") == "login-failed"; }).value("peer").toString();
    QVERIFY2(IsWebPeer(failedPeer, "installer"), qPrintable(failedPeer));
    const QJsonObject login = Find(installer, [](const QJsonObject& e) { return e.value("kind") == "login"; });
    QCOMPARE(login.value("way").toString(), QString("web"));
    QCOMPARE(login.value("text").toString(), QString("installer"));
    const QJsonObject caption = Find(installer, [](const QJsonObject& e) { return e.value("kind") == "caption"; });
    QCOMPARE(caption.value("text").toString(), QString("scene=Late show"));
    QCOMPARE(caption.value("way").toString(), QString("web"));
    const QJsonObject settings = Find(installer, [](const QJsonObject& e) { return e.value("kind") == "settings"; });
    QVERIFY2(IsWebPeer(settings.value("peer").toString(), "installer"), qPrintable(settings.value("peer").toString()));
    // The password that was tried must not show up in any record, the failed login's included.
    QVERIFY(!QJsonDocument(installer).toJson().contains("1111"));

    QStringList kinds;
    for (const QJsonValue& v : operatorSees) kinds << v.toObject().value("kind").toString();
    QVERIFY2(kinds.contains("scene-save") && kinds.contains("route"), qPrintable(kinds.join(' ')));
    // Checks each kind against the allowed ones, so a new kind of record that reaches operators
    // fails here.
    for (const QString& k : kinds) QVERIFY2(k == "route" || k == "scene-save" || k == "scene-recall", qPrintable(k));
    QVERIFY(installer.size() > operatorSees.size());
}

void TestWebLog::csv()
{
    const quint64 from = Last();
    const QByteArray cookie = Login();
    WaitFor(from, [](const QJsonObject& e) { return e.value("kind") == "login"; }, cookie);
    // The comma in the caption forces the quoting that is checked below.
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"scene","number":4,"text":"Late, 50%"})").status, 200);
    QCOMPARE(Reroute(1), QByteArray("OK."));
    WaitFor(from, [](const QJsonObject& e) { return e.value("way") == "tcp"; }, cookie);
    const MxHttpReply installer = MxHttp("GET", "/api/log?format=csv", QByteArray(), As(cookie));
    const MxHttpReply operatorSees = MxHttp("GET", "/api/log?format=csv");
    QCOMPARE(installer.status, 200);
    QVERIFY(installer.Header("Content-Type").startsWith("text/csv"));
    QVERIFY(installer.Header("Content-Disposition").contains("attachment"));
    QVERIFY(installer.body.startsWith("seq,time,kind,way,peer,number,routes,text\r\n"));
    // Text decoded from the line, quoted where it holds a comma.
    QVERIFY2(QString::fromUtf8(installer.body)
                 .contains(QRegularExpression(",caption,web,127\\.0\\.0\\.1:[0-9]+/operator,4,,\"scene=Late, 50%\"\r\n")),
             installer.body.constData());
    QVERIFY(installer.body.contains(",start,unit,"));
    QVERIFY(operatorSees.body.startsWith("seq,time,kind,way,peer,number,routes,text\r\n"));
    QVERIFY(operatorSees.body.contains(",route,tcp,127.0.0.1:"));
    QVERIFY(!operatorSees.body.contains(",caption,"));
    QVERIFY(!operatorSees.body.contains(",start,"));
    // Every record once, as JSON has them (nothing changes while both are read).
    QCOMPARE(installer.body.count("\r\n") - 1, All(cookie).size());
    QCOMPARE(operatorSees.body.count("\r\n") - 1, All(QByteArray()).size());
}

void TestWebLog::undo()
{
    QCOMPARE(Tcp("1x1&2&3&4."), QByteArray("OK."));
    QTRY_COMPARE_WITH_TIMEOUT(Map(), MxWebRoutes({1, 1, 1, 1}), 10000);
    // Reads the matrix port up to this frame, so the reads below start behind the setup. A second
    // copy still on its way is taken in by the read for the next frame.
    MxReadUntil(m_unit.Matrix(), MxWebFrame({1, 1, 1, 1}), 10000);
    const quint64 from = Last();
    // One command for two outputs makes one record with two routes, which the undo must take back
    // together.
    QCOMPARE(Tcp("4x1&2."), QByteArray("OK."));
    const QJsonObject change = Find(WaitFor(from, [](const QJsonObject& e) { return e.value("way") == "tcp"; }),
                                    [](const QJsonObject& e) { return e.value("way") == "tcp"; });
    QCOMPARE(change.value("routes").toArray(), Routes({{1, 1, 4}, {2, 1, 4}}));
    QVERIFY(MxReadUntil(m_unit.Matrix(), MxWebFrame({4, 4, 1, 1}), 10000).contains(MxWebFrame({4, 4, 1, 1})));

    const MxHttpReply r = MxHttp("POST", "/api/undo", "{\"event\":" + QByteArray::number(change.value("seq").toInt()) + "}");
    QCOMPARE(r.status, 200);
    const QJsonObject undone = r.Json().value("event").toObject();
    QCOMPARE(undone.value("way").toString(), QString("web"));
    QVERIFY2(IsWebPeer(undone.value("peer").toString(), "operator"), qPrintable(undone.value("peer").toString()));
    // The undo is a change of its own with before and after swapped: {1, 1, 4} comes back as {1,
    // 4, 1}.
    QCOMPARE(undone.value("routes").toArray(), Routes({{1, 4, 1}, {2, 4, 1}}));
    QVERIFY(undone.value("seq").toDouble() > change.value("seq").toDouble());
    // One frame with both outputs back; absence is the point of the 800 ms: a split
    // undo would send one output first. Each route frame goes out twice, so the
    // second copy of the change before may come after the first read; no frame holds
    // one output back alone.
    QByteArray frames = MxReadUntil(m_unit.Matrix(), MxWebFrame({1, 1, 1, 1}), 10000);
    frames += MxReadFor(m_unit.Matrix(), 800);
    QVERIFY2(frames.contains(MxWebFrame({1, 1, 1, 1})), frames.constData());
    // Frames are counted by "F00C" and must all be one of the two whole ones. Two copies of each
    // give 4 on both sides; a frame with only output 1 back would add to the left side alone.
    QVERIFY2(frames.count("F00C") == frames.count(MxWebFrame({1, 1, 1, 1})) + frames.count(MxWebFrame({4, 4, 1, 1})),
             frames.constData());
    // In the log as well, after the change it takes back.
    const QJsonObject logged = Find(WaitFor(from, [](const QJsonObject& e) { return e.value("way") == "web"; }),
                                    [](const QJsonObject& e) { return e.value("way") == "web"; });
    // The record in the undo's reply and the one in the log must agree in every field, number and
    // time included.
    QCOMPARE(logged, undone);
}

void TestWebLog::undoRefused()
{
    const quint64 from = Last();
    // Output 2 stands on input 1 after undo(), so this command and the next both change it and
    // give the two records counted below.
    QCOMPARE(Tcp("2x2."), QByteArray("OK."));
    QCOMPARE(Tcp("3x2."), QByteArray("OK."));
    const QJsonArray events = WaitFor(from, [](const QJsonObject& e) {
        return e.value("routes").toArray().contains(QJsonObject{{"output", 2}, {"before", 2}, {"after", 3}});
    });
    QCOMPARE(events.size(), 2);
    const int first = events.at(0).toObject().value("seq").toInt();
    const int second = events.at(1).toObject().value("seq").toInt();
    const QJsonArray before = Map();
    // The older change cannot be undone once a later one has moved the same output; the error
    // names that later record.
    const MxHttpReply changed = MxHttp("POST", "/api/undo", "{\"event\":" + QByteArray::number(first) + "}");
    QCOMPARE(changed.status, 409);
    QCOMPARE(changed.Json().value("error").toString(),
             QString("output 2 was changed by event %1").arg(second));

    // A router client's lock refuses the undo of the newest change too.
    const int fd = MxWire::ConnectTcp(9990);
    QVERIFY(fd >= 0);
    // The prelude has to be read first, or its own lock lines could be taken for the answer to the
    // request below.
    MxReadUntil(fd, "END PRELUDE:\n\n", 5000);
    // This protocol counts outputs from 0, so "1 O" locks output 2, as the error text below says.
    // The empty line ends the block.
    MxWriteAll(fd, "VIDEO OUTPUT LOCKS:\n1 O\n\n");
    // Waits until the lock is reported back; an undo sent sooner could get in ahead of it.
    QVERIFY(MxReadUntil(fd, "VIDEO OUTPUT LOCKS:\n1 O\n", 10000).contains("VIDEO OUTPUT LOCKS:\n1 O\n"));
    const MxHttpReply locked = MxHttp("POST", "/api/undo", "{\"event\":" + QByteArray::number(second) + "}");
    QCOMPARE(locked.status, 409);
    QCOMPARE(locked.Json().value("error").toString(), QString("output 2 locked"));
    // Takes the lock off again, so that output 2 is not left locked on the shared unit.
    MxWriteAll(fd, "VIDEO OUTPUT LOCKS:\n1 U\n\n");
    QVERIFY(MxReadUntil(fd, "VIDEO OUTPUT LOCKS:\n1 U\n", 10000).contains("VIDEO OUTPUT LOCKS:\n1 U\n"));
    ::close(fd);

    // A well-formed request for a record that cannot be undone gives 409, while the number sent as
    // a string below gives 400.
    const MxHttpReply notRouting = MxHttp("POST", "/api/undo", R"({"event":1})");
    QCOMPARE(notRouting.status, 409);
    QCOMPARE(MxHttp("POST", "/api/undo", R"({"event":"1"})").status, 400);
    // None of the refused requests may have moved a route.
    QCOMPARE(Map(), before);
}

void TestWebLog::badQuery_data()
{
    // Each row holds a path and a piece of the error text it must give. The pieces name the
    // parameter at fault, so a 400 for some other reason does not pass.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("since not a number") << QByteArray("/api/log?since=x") << QString("since must be");
    QTest::newRow("max 0") << QByteArray("/api/log?max=0") << QString("max must be");
    // One above the limit of 500, to catch a bound that is off by one.
    QTest::newRow("max above 500") << QByteArray("/api/log?max=501") << QString("max must be");
    QTest::newRow("format") << QByteArray("/api/log?format=xml") << QString("format must be");
    QTest::newRow("unknown") << QByteArray("/api/log?kind=route") << QString("unknown parameter kind");
}

void TestWebLog::badQuery()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, reason);
    const MxHttpReply r = MxHttp("GET", path);
    QCOMPARE(r.status, 400);
    QVERIFY2(r.Json().value("error").toString().contains(reason), r.body.constData());
}

// The status page's SW-P-08 line: on, and its TCP clients as they come and go.
void TestWebLog::swp08Status()
{
    // Fetches the state on each call. The retrying checks below evaluate it again every time,
    // where a stored object would never change.
    auto swp08 = [] { return MxHttp("GET", "/api/state").Json().value("status").toObject().value("swp08").toObject(); };
    QTRY_COMPARE_WITH_TIMEOUT(swp08().value("listening").toBool(), true, 10000);
    QCOMPARE(swp08().value("port").toInt(), 8910);
    QCOMPARE(swp08().value("clients").toInt(), 0);
    const int fd = MxWire::ConnectTcp(8910);
    QVERIFY(fd >= 0);
    // The count follows the connection with some delay, so both the coming and the going are
    // waited for.
    QTRY_COMPARE_WITH_TIMEOUT(swp08().value("clients").toInt(), 1, 10000);
    ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(swp08().value("clients").toInt(), 0, 10000);
}

// Runs without a GUI, so no display is needed. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestWebLog)
#include "tst_web_log.moc"
