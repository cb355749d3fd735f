// mxweb's API against the real unit: every call, a table of bad input that must
// change nothing, the login with its cookie and its limit, and each change checked
// where the unit keeps it (block, files, matrix frames).
#include "mxwebfixture.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Output 3 is left out on purpose: the unit has to keep that route as it was. On a map of 1, 1, 1,
// 1 the result is 3, 3, 1, 0. As the body is valid, the bad-input rows that reuse it can only be
// refused for their headers or method.
const QByteArray kSalvo = R"({"routes":[{"output":1,"input":3},{"output":2,"input":3},{"output":4,"input":0}]})";

// Asks mxweb afresh on each call, so it can stand inside the QTRY macros, which evaluate it again
// until it holds. No cookie is passed: the answer is the one an operator's page gets, and a 401
// while an operator login is asked for.
QJsonObject State()
{
    return MxHttp("GET", "/api/state").Json();
}

// The state without what moves by itself.
QJsonObject Steady(QJsonObject o)
{
    // The uptime in here counts on between two requests, so two otherwise equal states would
    // differ.
    o.remove("status");
    return o;
}

} // namespace

// Qt Test runs the slots in the order declared, and they all share one unit and one mxweb, so the
// order is part of the test. state() needs the map of a fresh unit, the first row of routes()
// needs output 3 still on input 1, and loginLimit() has to come last because it leaves logins from
// this address refused.
class TestWebApi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void state();
    void routes_data();
    void routes();
    void badInput_data();
    void badInput();
    void captions();
    void scenes();
    void installerCalls();
    void operatorLogin();
    void loginLimit();

private:
    QByteArray Login();
    MxTestUnit m_unit;
    MxWebProcess m_web;
};

void TestWebApi::initTestCase()
{
    // The ini files have to be there before the unit starts, and the unit before mxweb, which is
    // given the same root folder. The wait at the end is for mxweb to report the unit as running;
    // without it the first test could ask too early.
    MxWebPrepareUnit(m_unit);
    QVERIFY(m_unit.Start());
    QVERIFY(m_web.Start(m_unit.Path("")));
    QTRY_VERIFY_WITH_TIMEOUT(State().value("running").toBool(), 20000);
}

void TestWebApi::cleanupTestCase()
{
    // Stopping comes first so that the output is complete when it is searched.
    m_web.Stop();
    // All mxweb printed, read to its end: no error, and loginLimit's passwords nowhere.
    const QByteArray output = m_web.Output();
    QVERIFY2(!output.contains("ERROR"), output.constData());
    // This is the wrong password loginLimit sends. The search is for the bare word, so a new log
    // message that contains it would fail here too.
    QVERIFY(!output.contains("wrong"));
    QVERIFY(!output.contains("40617293"));
}

void TestWebApi::state()
{
    const QJsonObject s = State();
    QCOMPARE(s.value("ports").toInt(), 4);
    QCOMPARE(s.value("scenes").toInt(), 10);
    // A fresh unit shows input 1 on its four outputs. The API counts from 1, while the frames and
    // scene files count from 0.
    QCOMPARE(s.value("routes").toArray(), MxWebRoutes({1, 1, 1, 1}));
    QCOMPARE(s.value("name").toString(), QString("192.168.0.80"));
    const QJsonObject captions = s.value("captions").toObject();
    // The arrays start at 0, so index 2 is caption/input3 of the prepared ini file, and index 3
    // below is caption/output4.
    QCOMPARE(captions.value("inputs").toArray().at(2).toString(), QString("Playout"));
    QCOMPARE(captions.value("outputs").toArray().at(3).toString(), QString("Wall"));
    QCOMPARE(captions.value("scenes").toArray().size(), 10);
    QCOMPARE(s.value("settings").toObject().value("network").toObject().value("mask1").toString(),
             QString("255.255.255.0"));
    // Eight hexadecimal digits per output, so 4 outputs give 32; zeros until a list is set.
    QCOMPARE(s.value("splice").toObject().value("list").toString(), QString(32, '0'));
    // toInt() would turn a missing field into 0, which is also a valid uptime. The type check
    // tells the two apart.
    QVERIFY(s.value("status").toObject().value("uptime").isDouble());
    QCOMPARE(s.value("session").toObject().value("installer").toBool(), false);
    // A unit just started runs with its uptime at 0; it counts on from there.
    QTRY_VERIFY_WITH_TIMEOUT(
        MxHttp("GET", "/api/state").Json().value("status").toObject().value("uptime").toInt() >= 1, 10000);
}

// Each row gives a salvo, the frame of the whole map after it, and the same map as scene0 holds
// it. The rows run in order on the same unit, so a salvo that names only some outputs builds on
// what came before.
void TestWebApi::routes_data()
{
    QTest::addColumn<QByteArray>("salvo");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("scene0");
    // Inputs 3, 3, 1, 0 become the entries 2, 2, 0 and FFFF. The frame writes them as text, 0002
    // 0002 0000 FFFF; the file holds them low byte first, so 0200 0200 0000 ffff.
    QTest::newRow("with an output off") << kSalvo << MxWebFrame({3, 3, 1, 0}) << QByteArray::fromHex("020002000000ffff");
    // This row names all four outputs, so its result doesn't depend on the row before. Inputs 4,
    // 2, 4, 1 are stored as 3, 1, 3, 0.
    QTest::newRow("inputs only")
        << QByteArray(R"({"routes":[{"output":1,"input":4},{"output":2,"input":2},{"output":3,"input":4},{"output":4,"input":1}]})")
        << MxWebFrame({4, 2, 4, 1}) << QByteArray::fromHex("0300010003000000");
}

void TestWebApi::routes()
{
    QFETCH(QByteArray, salvo);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, scene0);
    // The map before: the board has it, or gets it within a hold-off (copies of it
    // may still come first).
    const QByteArray before = MxWebFrame(State().value("routes").toArray());
    // The former map has to be fetched before this call, since afterwards its late copies could
    // not be told from a wrong frame.
    const MxHttpReply r = MxHttp("PUT", "/api/routes", salvo);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.Json().value("ok").toBool(), true);
    // The matrix board gets the salvo as one change: every frame that follows is the
    // whole salvo. Absence is the point of the 800 ms: a split one would show a part
    // first, the rest 550 ms later.
    QByteArray frames = MxReadUntil(m_unit.Matrix(), frame, 10000);
    // Reading on after the expected frame is what would catch a stray partial one. The loop below
    // then drops leading copies of the former map, but not when both maps are equal, as it would
    // then remove the very frames looked for.
    frames += MxReadFor(m_unit.Matrix(), 800);
    while (before != frame && frames.startsWith(before)) frames.remove(0, before.size());
    QVERIFY2(frames.startsWith(frame), frames.constData());
    // Counting frame headers against whole expected frames shows that no other frame is mixed in:
    // with three headers, all three have to belong to the full salvo.
    QCOMPARE(frames.count("F00C"), frames.count(frame));
    QCOMPARE(State().value("routes").toArray().size(), 4);
    // The running map reaches scene0 without a save call, but some time after the reply, hence the
    // wait. Four outputs of two bytes each make the 8 bytes compared.
    QTRY_COMPARE_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/app/data/scene0")).left(8), scene0, 10000);
}

// A row is one request with the status and a part of the error text it must get. The reason
// matters as much as the status: many rows expect 400, and only the text shows that the intended
// check refused them.
void TestWebApi::badInput_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    // A change without the marker header is expected to give 403, so the rows with this empty list
    // count on MxHttp to send its own default headers and get as far as the check they are meant
    // for.
    const QList<QByteArray> json;
    // Each of these three lists breaks one rule only: here the marker is missing though the type
    // is right, next the type is wrong though the marker is there, and last both are right but the
    // Origin is foreign.
    const QList<QByteArray> noMarker{"Content-Type: application/json"};
    const QList<QByteArray> formPost{"X-Mx-Request: 1", "Content-Type: application/x-www-form-urlencoded"};
    const QList<QByteArray> otherSite{"X-Mx-Request: 1", "Content-Type: application/json", "Origin: http://evil.example"};
    QTest::newRow("malformed JSON") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray("{\"routes\":[") << json << 400 << QString("malformed JSON");
    QTest::newRow("not an object") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray("[1,2]") << json << 400 << QString("JSON object");
    QTest::newRow("unknown field") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":1,"input":2}],"x":1})") << json << 400 << QString("unknown field \"x\"");
    QTest::newRow("unknown route field") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":1,"input":2,"level":3}]})") << json << 400 << QString("unknown field \"level\"");
    QTest::newRow("output too high") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":5,"input":1}]})") << json << 400 << QString("output 5 is not one of 1..4");
    QTest::newRow("output 0") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":0,"input":1}]})") << json << 400 << QString("output 0 is not one of 1..4");
    // Inputs start at 0, which means off, while outputs start at 1. That is why 0 is refused for
    // an output but not here.
    QTest::newRow("input too high") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":1,"input":5}]})") << json << 400 << QString("input 5 is not one of 0..4");
    // 1e300 is a whole number but far beyond an int, so it has to fail the range check and not
    // wrap into a valid input. The expected text leaves out how the number is printed.
    QTest::newRow("huge number") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":1,"input":1e300}]})") << json << 400 << QString("is not one of 0..4");
    QTest::newRow("fraction") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":1.5,"input":1}]})") << json << 400 << QString("whole number");
    QTest::newRow("text number") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":"1","input":1}]})") << json << 400 << QString("whole number");
    // Each entry would be valid alone; together they leave open which input output 2 should get,
    // so the whole salvo is refused.
    QTest::newRow("output twice, one salvo") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[{"output":2,"input":1},{"output":2,"input":4}]})") << json << 400 << QString("output 2 is named twice");
    QTest::newRow("empty salvo") << QByteArray("PUT") << QByteArray("/api/routes") << QByteArray(R"({"routes":[]})") << json << 400 << QString("list");
    // The text has 39 characters, 8 over the limit.
    QTest::newRow("caption too long") << QByteArray("PUT") << QByteArray("/api/captions") << QByteArray(R"({"kind":"input","number":1,"text":"A caption that is far too long to store"})") << json << 400 << QString("at most 31 characters");
    // The euro sign has no place in Latin-1, the encoding the block keeps captions in. The u with
    // umlaut used in captions() does.
    QTest::newRow("caption not Latin-1") << QByteArray("PUT") << QByteArray("/api/captions") << QByteArray(R"({"kind":"output","number":1,"text":"Price €"})") << json << 400 << QString("\"€\" cannot be stored");
    // In the raw string the \n stays two characters, so the body is valid JSON and the newline
    // only appears once it is parsed.
    QTest::newRow("caption control") << QByteArray("PUT") << QByteArray("/api/captions") << QByteArray(R"({"kind":"output","number":1,"text":"a\nb"})") << json << 400 << QString("control characters");
    QTest::newRow("caption empty") << QByteArray("PUT") << QByteArray("/api/captions") << QByteArray(R"({"kind":"scene","number":1,"text":""})") << json << 400 << QString("cannot be empty");
    QTest::newRow("caption kind") << QByteArray("PUT") << QByteArray("/api/captions") << QByteArray(R"({"kind":"wall","number":1,"text":"x"})") << json << 400 << QString("kind must be");
    QTest::newRow("scene caption 11") << QByteArray("PUT") << QByteArray("/api/captions") << QByteArray(R"({"kind":"scene","number":11,"text":"x"})") << json << 400 << QString("scene 11 is not one of 1..10");
    QTest::newRow("scene 11 save") << QByteArray("POST") << QByteArray("/api/scenes/11/save") << QByteArray("{}") << json << 400 << QString("scene 11 is not one of 1..10");
    QTest::newRow("scene 0 recall") << QByteArray("POST") << QByteArray("/api/scenes/0/recall") << QByteArray("{}") << json << 400 << QString("scene 0 is not one of 1..10");
    QTest::newRow("scene body field") << QByteArray("POST") << QByteArray("/api/scenes/1/save") << QByteArray(R"({"x":1})") << json << 400 << QString("unknown field");
    QTest::newRow("no marker header") << QByteArray("PUT") << QByteArray("/api/routes") << kSalvo << noMarker << 403 << QString("X-Mx-Request");
    QTest::newRow("form post") << QByteArray("PUT") << QByteArray("/api/routes") << kSalvo << formPost << 403 << QString("Content-Type");
    QTest::newRow("other site") << QByteArray("PUT") << QByteArray("/api/routes") << kSalvo << otherSite << 403 << QString("X-Mx-Request");
    // Blanks alone would also be malformed JSON. Expecting 413 and not 400 fixes that the size is
    // checked before the content.
    QTest::newRow("body too large") << QByteArray("PUT") << QByteArray("/api/captions") << QByteArray(70000, ' ') << json << 413 << QString("at most 65536 bytes");
    QTest::newRow("wrong method") << QByteArray("POST") << QByteArray("/api/routes") << kSalvo << json << 405 << QString("PUT");
    QTest::newRow("no such call") << QByteArray("GET") << QByteArray("/api/nothing") << QByteArray() << json << 404 << QString("no such call");
    QTest::newRow("settings without login") << QByteArray("PUT") << QByteArray("/api/settings") << QByteArray(R"({"beep":1})") << json << 401 << QString("installer login needed");
    QTest::newRow("network without login") << QByteArray("PUT") << QByteArray("/api/network") << QByteArray(R"({"ip0":"10.0.0.1"})") << json << 401 << QString("installer login needed");
    QTest::newRow("splice without login") << QByteArray("PUT") << QByteArray("/api/splice") << QByteArray(R"({"text":"x"})") << json << 401 << QString("installer login needed");
    // A restore is sent as plain text, so it needs its own header list. The backup is also cut
    // short after its first line; the 401 shows that the login is asked for before the text is
    // judged.
    QTest::newRow("restore without login") << QByteArray("POST") << QByteArray("/api/restore") << QByteArray("mxswitch-backup 1\n") << QList<QByteArray>{"X-Mx-Request: 1", "Content-Type: text/plain"} << 401 << QString("installer login needed");
}

void TestWebApi::badInput()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    QFETCH(QString, reason);
    // Taken anew for each row, because earlier tests have already changed the unit.
    const QJsonObject before = Steady(State());
    const QByteArray captions = MxWebFile(m_unit.Path("/home/app/config/caption.ini"));
    const MxHttpReply r = MxHttp(method, path, body, headers);
    QCOMPARE(r.status, status);
    // Matched as a part of the message, so its wording can grow; on failure the full reply is
    // printed.
    QVERIFY2(r.Json().value("error").toString().contains(reason), r.body.constData());
    QCOMPARE(Steady(State()), before);
    QCOMPARE(MxWebFile(m_unit.Path("/home/app/config/caption.ini")), captions);
    // And the server still answers.
    QCOMPARE(MxHttp("GET", "/api/state").status, 200);
}

void TestWebApi::captions()
{
    // Number 3 is index 2 in the state and in the block. The umlaut makes the encodings visible:
    // UTF-8 in the request and in the ini file, Latin-1 in the block.
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"output","number":3,"text":"Projektor Süd"})").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"scene","number":2,"text":"Evening"})").status, 200);
    const QJsonObject c = State().value("captions").toObject();
    QCOMPARE(c.value("outputs").toArray().at(2).toString(), QString("Projektor Süd"));
    QCOMPARE(c.value("scenes").toArray().at(1).toString(), QString("Evening"));
    // Stored by the unit as the caption page stores them.
    QTRY_VERIFY_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/app/config/caption.ini")).contains("scene2=Evening"), 10000);
    const QByteArray ini = MxWebFile(m_unit.Path("/home/app/config/caption.ini"));
    // The literal is split before the d because a hexadecimal escape takes every hex digit that
    // follows, and d is one.
    QVERIFY2(ini.contains("output3=Projektor S\xc3\xbc" "d"), ini.constData());
    // A caption nobody touched has to survive the rewriting of the file.
    QVERIFY(ini.contains("input1=Camera 1"));
    // The block holds Latin-1.
    QCOMPARE(QByteArray(m_unit.Block()->acCaptionOutput[2]), QByteArray("Projektor S\xfc" "d"));
}

void TestWebApi::scenes()
{
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":2},{"output":2,"input":4},{"output":3,"input":0},{"output":4,"input":1}]})").status, 200);
    QCOMPARE(MxHttp("POST", "/api/scenes/5/save", "{}").status, 200);
    // Inputs 2, 4, 0, 1 are stored as 1, 3, FFFF, 0, low byte first. The file is written some time
    // after the save is answered.
    QTRY_COMPARE_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/app/data/scene5")), QByteArray::fromHex("01000300ffff0000"),
                              10000);
    const QJsonObject scene = MxHttp("GET", "/api/scenes/5").Json();
    QCOMPARE(scene.value("scene").toInt(), 5);
    QCOMPARE(scene.value("routes").toArray(), MxWebRoutes({2, 4, 0, 1}));
    // No caption was given to scene 5, so its number stands in.
    QCOMPARE(scene.value("caption").toString(), QString("5"));

    // Moves outputs 1, 3 and 4 away from the saved scene, so the recall below has something to
    // bring back.
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":4},{"output":2,"input":4},{"output":3,"input":4},{"output":4,"input":4}]})").status, 200);
    QCOMPARE(State().value("routes").toArray(), MxWebRoutes({4, 4, 4, 4}));
    QElapsedTimer t;
    t.start();
    QCOMPARE(MxHttp("POST", "/api/scenes/5/recall", "{}").status, 200);
    QVERIFY(t.elapsed() >= 900);  // the unit's recall pauses a second before it answers
    // No waiting here: once the recall is answered, the map must already be the scene's.
    QCOMPARE(State().value("routes").toArray(), MxWebRoutes({2, 4, 0, 1}));
    QCOMPARE(MxHttp("GET", "/api/scenes/11").status, 400);
}

// Returns only the name=value part, ready for a Cookie header, or an empty array when the login is
// refused; the caller has to check for that.
QByteArray TestWebApi::Login()
{
    const MxHttpReply r = MxHttp("POST", "/api/login", R"({"password":"40617293"})");
    if (r.status != 200) return QByteArray();
    const QByteArray cookie = r.Header("Set-Cookie");
    return cookie.left(cookie.indexOf(';'));
}

// Logs in by itself and not through Login(), because it also checks the cookie's attributes and
// the body of the reply.
void TestWebApi::installerCalls()
{
    const MxHttpReply login = MxHttp("POST", "/api/login", R"({"password":"40617293"})");
    QCOMPARE(login.status, 200);
    const QByteArray cookie = login.Header("Set-Cookie");
    QVERIFY2(cookie.startsWith("mxsession=") && cookie.contains("HttpOnly") && cookie.contains("SameSite=Strict") &&
                 cookie.contains("Max-Age="),
             cookie.constData());
    QCOMPARE(login.Json().value("session").toObject().value("installer").toBool(), true);
    const QByteArray session = "Cookie: " + cookie.left(cookie.indexOf(';'));
    const QList<QByteArray> as{session};
    // Headers for a change have to carry the marker and the type besides the cookie, or the call
    // would end in 403 before its body counts.
    const QList<QByteArray> asChange{session, "X-Mx-Request: 1", "Content-Type: application/json"};
    QCOMPARE(MxHttp("GET", "/api/state", {}, as).Json().value("session").toObject().value("installer").toBool(), true);

    // Settings and addresses: saved by the unit as its status page saves them.
    QCOMPARE(MxHttp("PUT", "/api/settings", R"({"beep":1,"backlight":3,"sleep":2})", asChange).status, 200);
    QCOMPARE(MxHttp("PUT", "/api/network", R"({"ip0":"10.1.2.3","gate1":"10.9.9.1"})", asChange).status, 200);
    // 300 doesn't fit into one byte of an address. The later checks still find the address set
    // just before, so the refused call left it alone.
    QCOMPARE(MxHttp("PUT", "/api/network", R"({"ip0":"10.1.2.300"})", asChange).status, 400);
    // Reads the file again on each use, so the wait below sees new content each time and prints
    // the latest on failure.
    const auto setup = [this] { return MxWebFile(m_unit.Path("/home/app/config/setup.ini")); };
    QTRY_VERIFY2_WITH_TIMEOUT(setup().contains("beep=1") && setup().contains("backlight=3") && setup().contains("sleep=2"),
                              setup().constData(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(MxWebFile(m_unit.Path("/etc/eth0.conf")).contains("ADDRESS=10.1.2.3"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(MxWebFile(m_unit.Path("/etc/eth1.conf")).contains("GATEWAY=10.9.9.1"), 10000);
    const QJsonObject settings = State().value("settings").toObject();
    QCOMPARE(settings.value("backlight").toInt(), 3);
    QCOMPARE(settings.value("network").toObject().value("ip0").toString(), QString("10.1.2.3"));

    // The splice list goes to the matrix board (list first, then the request), the
    // text to the web interface's file.
    QCOMPARE(MxHttp("PUT", "/api/splice", R"({"list":"0102030405060708090a0b0c0d0e0f"})", asChange).status, 400);
    QCOMPARE(MxHttp("PUT", "/api/splice", R"({"list":"0102030405060708090a0b0c0d0e0f1011121314","text":"wall: 2x2\n"})", asChange).status, 400);
    const QByteArray list = "11223344556677889900aabbccddeeff";
    QCOMPARE(MxHttp("PUT", "/api/splice", R"({"list":")" + list + R"(","text":"wall: 2x2\n"})", asChange).status, 200);
    // The whole splice frame: header with its length (6 + 4 per output + 1), the list, 0.
    const QByteArray splice = QByteArray::fromHex("eb9000170031" + list + "00");
    // Route frames share this stream, so the splice frame is searched for within it and not
    // expected first.
    const QByteArray frame = MxReadUntil(m_unit.Matrix(), splice, 10000);
    QVERIFY2(frame.contains(splice), frame.toHex().constData());
    QTRY_COMPARE_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/www/splice/splice.txt")), QByteArray("wall: 2x2\n"), 10000);
    QCOMPARE(State().value("splice").toObject().value("list").toString(), QString(list));

    // Logged out, the cookie counts no more.
    QCOMPARE(MxHttp("POST", "/api/logout", "{}", asChange).status, 200);
    // The same cookie was accepted for this call before the logout, so the 401 can only come from
    // the ended session.
    QCOMPARE(MxHttp("PUT", "/api/settings", R"({"beep":0})", asChange).status, 401);
}

void TestWebApi::operatorLogin()
{
    // Edits the running unit's setup file directly. mxweb has to notice by itself, which is why
    // both switches are followed by a wait.
    QSettings ini(QString::fromStdString(m_unit.Path("/home/app/config/setup.ini")), QSettings::IniFormat);
    MxWebSocket before;
    QVERIFY(before.Open());
    // A first message proves the page is really connected before the setting changes.
    QVERIFY(!before.Next(10000).isEmpty());
    ini.setValue("web/operatorlogin", 1);
    // QSettings would otherwise write at a time of its own choosing, while the wait below is
    // already running.
    ini.sync();
    QTRY_COMPARE_WITH_TIMEOUT(MxHttp("GET", "/api/state").status, 401, 10000);
    // A page opened before the login was asked for is closed (what it was sent before
    // is read past).
    QVERIFY(before.WaitClosed(10000));
    QCOMPARE(MxHttp("PUT", "/api/routes", kSalvo).status, 401);
    MxWebSocket page;
    // The event socket is held to the same rule as the calls: without a cookie it must not open.
    QVERIFY(!page.Open());
    const QByteArray cookie = Login();
    QVERIFY(!cookie.isEmpty());
    const MxHttpReply r = MxHttp("GET", "/api/state", {}, {"Cookie: " + cookie});
    QCOMPARE(r.status, 200);
    QCOMPARE(r.Json().value("session").toObject().value("operatorLogin").toBool(), true);
    MxWebSocket loggedIn;
    QVERIFY(loggedIn.Open({"Cookie: " + cookie}));
    // Switched back and waited for, so that loginLimit finds the unit as the other tests did.
    ini.setValue("web/operatorlogin", 0);
    ini.sync();
    QTRY_COMPARE_WITH_TIMEOUT(MxHttp("GET", "/api/state").status, 200, 10000);
}

void TestWebApi::loginLimit()
{
    // Five wrong passwords are answered 401; then the address waits, even with the
    // right one.
    for (int i = 0; i < 5; ++i) QCOMPARE(MxHttp("POST", "/api/login", R"({"password":"wrong"})").status, 401);
    const MxHttpReply limited = MxHttp("POST", "/api/login", R"({"password":"40617293"})");
    QCOMPARE(limited.status, 429);
    // The wait in seconds. A missing header would read as 0 and fail as well.
    QVERIFY(limited.Header("Retry-After").toInt() >= 25);
    // What mxweb printed of it is looked at in cleanupTestCase, once it all is there.
}

// Runs on a QCoreApplication, so no display is needed. The moc file has to be included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestWebApi)
#include "tst_web_api.moc"
