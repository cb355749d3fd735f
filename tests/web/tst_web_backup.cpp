// Backup and restore through the API against the real unit: a backup restored
// brings the configuration back whole; a file with a bad line is refused naming
// that line, and nothing changes.
#include "mxwebfixture.h"

#include <QtTest>

namespace {

// What a backup should bring back, as far as the state shows it. The status moves by itself, and
// the session belongs to whoever asks and not to the configuration.
QJsonObject Steady()
{
    QJsonObject o = MxHttp("GET", "/api/state").Json();
    o.remove("status");
    o.remove("session");
    return o;
}

} // namespace

// The slots run in the order declared and share one unit. refused() counts on roundTrip() having
// gone first, since its restore is what writes the scene files.
class TestWebBackup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip();
    void refused_data();
    void refused();

private:
    MxHttpReply Restore(const QByteArray& text);
    MxTestUnit m_unit;
    MxWebProcess m_web;
    QList<QByteArray> m_as;
};

void TestWebBackup::initTestCase()
{
    MxWebPrepareUnit(m_unit);
    QVERIFY(m_unit.Start());
    QVERIFY(m_web.Start(m_unit.Path("")));
    const MxHttpReply login = MxHttp("POST", "/api/login", R"({"password":"40617293"})");
    QCOMPARE(login.status, 200);
    const QByteArray cookie = login.Header("Set-Cookie");
    // The cookie has to stay first: Restore() picks it out by index 0.
    m_as = {"Cookie: " + cookie.left(cookie.indexOf(';')), "X-Mx-Request: 1", "Content-Type: application/json"};
}

void TestWebBackup::cleanupTestCase()
{
    m_web.Stop();
}

// Can't use m_as as it is, since a restore is sent as plain text and not as JSON.
MxHttpReply TestWebBackup::Restore(const QByteArray& text)
{
    return MxHttp("POST", "/api/restore", text, {m_as[0], "X-Mx-Request: 1", "Content-Type: text/plain"});
}

void TestWebBackup::roundTrip()
{
    // A set-up: routes, captions, a stored scene with its splice, settings.
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":4},{"output":3,"input":0}]})").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"scene","number":3,"text":"Gala"})").status, 200);
    // Parsed from JSON the text is a, backslash, b, newline, c. The backup has to keep it on one
    // line, so it writes the backslash doubled and the newline as \n.
    QCOMPARE(MxHttp("PUT", "/api/splice", R"({"list":"000102030405060708090a0b0c0d0e0f","text":"a\\b\nc"})", m_as).status, 200);
    // Saved after the routes and the splice are set, because the scene takes both as they are now.
    QCOMPARE(MxHttp("POST", "/api/scenes/3/save", "{}").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/settings", R"({"backlight":2})", m_as).status, 200);
    const QJsonObject before = Steady();
    const QJsonObject scene3 = MxHttp("GET", "/api/scenes/3").Json();
    const MxHttpReply backup = MxHttp("GET", "/api/backup");
    QCOMPARE(backup.status, 200);
    QVERIFY(backup.body.startsWith("mxswitch-backup 1\n"));
    // The newlines around each item tie it to a whole line, so "routes 4 1 0 1" can't be satisfied
    // by the line of scene 3.
    QVERIFY2(backup.body.contains("\nscenename 3 Gala\n") && backup.body.contains("\nsplicetext a\\\\b\\nc\n") &&
                 backup.body.contains("\nroutes 4 1 0 1\n") && backup.body.contains("\nscene 3 routes 4 1 0 1\n"),
             backup.body.constData());

    // Everything changed...
    QCOMPARE(MxHttp("PUT", "/api/routes", R"({"routes":[{"output":1,"input":1},{"output":2,"input":2},{"output":3,"input":3}]})").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"input","number":2,"text":"Other"})").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/captions", R"({"kind":"scene","number":3,"text":"Other"})").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/splice", R"({"list":"ffffffffffffffffffffffffffffffff","text":""})", m_as).status, 200);
    // Overwrites the stored scene too, so that the restore has to bring back scene 3 and not just
    // the running map.
    QCOMPARE(MxHttp("POST", "/api/scenes/3/save", "{}").status, 200);
    QCOMPARE(MxHttp("PUT", "/api/settings", R"({"backlight":4,"beep":1})", m_as).status, 200);
    // Without a real difference here, the comparison after the restore would prove nothing.
    QVERIFY(Steady() != before);

    // ...and back from the file.
    const MxHttpReply r = Restore(backup.body);
    QCOMPARE(r.status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(Steady(), before, 10000);
    QCOMPARE(MxHttp("GET", "/api/scenes/3").Json(), scene3);
    // The stores are paced: each file lands when its turn comes.
    QTRY_COMPARE_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/app/data/scene3")), QByteArray::fromHex("03000000ffff0000"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/www/splice/splice3.txt")), QByteArray("a\\b\nc"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/app/config/caption.ini")).contains("scene3=Gala"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/app/config/setup.ini")).contains("backlight=2"), 10000);
}

void TestWebBackup::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    const QByteArray head = "mxswitch-backup 1\nports 4\nscenes 10\n";
    QTest::newRow("not a backup") << QByteArray("hello\n") << QString("line 1: not a backup file");
    QTest::newRow("empty") << QByteArray("") << QString("line 1: the file is empty");
    QTest::newRow("other port count") << QByteArray("mxswitch-backup 1\n# made elsewhere\nports 16\n")
                                      << QString("line 3: the file is for 16 ports, this unit has 4");
    QTest::newRow("no scenes line") << QByteArray("mxswitch-backup 1\nports 4\nbeep 1\n") << QString("line 3: expected \"scenes <count>\"");
    QTest::newRow("bad input number") << head + "input 1 Camera\nroutes 1 2 3 9\n" << QString("line 5: \"9\" is not an input 0..4");
    QTest::newRow("short routes") << head + "routes 1 2 3\n" << QString("line 4: routes needs 4 inputs");
    QTest::newRow("caption too long") << head + "\n\noutput 2 " + QByteArray(32, 'x') + "\n" << QString("line 6: a caption holds at most 31 characters");
    QTest::newRow("caption not Latin-1") << head + "input 1 \xe2\x82\xac\n" << QString("line 4: \"€\" cannot be stored");
    QTest::newRow("twice") << head + "beep 1\nbeep 0\n" << QString("line 5: beep is given twice (first on line 4)");
    QTest::newRow("unknown item") << head + "volume 3\n" << QString("line 4: unknown item \"volume\"");
    QTest::newRow("bad address") << head + "ip0 10.0.0\n" << QString("line 4: ip0 must be a dotted IPv4 address");
    QTest::newRow("bad splice") << head + "scene 2 splice 0011\n" << QString("line 4: a splice list is 8 hexadecimal digits per output");
    QTest::newRow("scene out of range") << head + "scene 11 routes 1 1 1 1\n" << QString("line 4: scene needs a number 1..10");
    // The file holds a backslash followed by q, which is not among the escapes a backup writes.
    QTest::newRow("bad escape") << head + "splicetext a\\qb\n" << QString("line 4: a bad escape");
    // The byte FF never occurs in UTF-8.
    QTest::newRow("not UTF-8") << head + "input 1 \xff\n" << QString("line 4: not UTF-8 text");
    QTest::newRow("bad line after good ones") << head + "routes 2 2 2 2\ninput 1 New\nscene 1 routes 3 3 3 3\nsleep 9\n"
                                              << QString("line 7: sleep is one of 0..4");
}

void TestWebBackup::refused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const QJsonObject before = Steady();
    // Scene 1 as the block holds it, and its file once every earlier store landed
    // (roundTrip's restore wrote every scene).
    const QJsonObject scene1 = MxHttp("GET", "/api/scenes/1").Json();
    // Built from the scene the unit reports, so the test needs no fixed content: inputs 2, 0 would
    // give the bytes 01 00 ff ff.
    const QByteArray file = MxWebSceneFile(scene1.value("routes").toArray());
    QTRY_COMPARE_WITH_TIMEOUT(MxWebFile(m_unit.Path("/home/app/data/scene1")), file, 10000);
    const MxHttpReply r = Restore(text);
    QCOMPARE(r.status, 400);
    // Compared from its start, so the line number has to be right, while more text may follow.
    QVERIFY2(r.Json().value("error").toString().startsWith(error), r.body.constData());
    QCOMPARE(Steady(), before);
    QCOMPARE(MxHttp("GET", "/api/scenes/1").Json(), scene1);
    // The file was known to be settled before the restore, so a difference here would come from
    // the refused text.
    QCOMPARE(MxWebFile(m_unit.Path("/home/app/data/scene1")), file);
}

QTEST_GUILESS_MAIN(TestWebBackup)
#include "tst_web_backup.moc"
