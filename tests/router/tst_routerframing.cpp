// The router protocol without sockets: blocks cut out of a byte stream however it
// is split, requests read against the port count, label and ID texts.
#include "protocols/mxrouterproto.h"

#include <QtTest>

namespace {

// Blocks written back as "HEADER|line|line" (and "!" for an oversized block), one
// per entry, so that a table row can say what it expects in one string.
QStringList Render(const std::vector<MxRouterBlock>& blocks)
{
    QStringList out;
    for (const MxRouterBlock& b : blocks) {
        QByteArray s = b.oversized ? "!" + b.header : b.header;
        for (const QByteArray& l : b.lines) s += "|" + l;
        out << QString::fromUtf8(s);
    }
    return out;
}

// The cuts are ascending offsets into bytes, not lengths: for the 7 bytes of a ping and cuts {2,
// 5} the framer gets pieces of 2, 3 and 2 bytes. Equal offsets give an empty piece. One framer
// takes all of them, so what it keeps between Feed calls is what is tested.
QStringList FeedInPieces(const QByteArray& bytes, const QList<int>& cuts)
{
    MxRouterFramer f;
    std::vector<MxRouterBlock> blocks;
    int from = 0;
    for (int cut : cuts) {
        f.Feed(bytes.constData() + from, cut - from, blocks);
        from = cut;
    }
    f.Feed(bytes.constData() + from, bytes.size() - from, blocks);
    return Render(blocks);
}

MxRouterRequest ReadText(const QByteArray& text, int ports)
{
    MxRouterFramer f;
    std::vector<MxRouterBlock> blocks;
    f.Feed(text.constData(), text.size(), blocks);
    // Text that gives no block, or more than one, never reaches MxRouterRead; the caller gets a
    // default request instead.
    if (blocks.size() != 1) return MxRouterRequest();
    return MxRouterRead(blocks[0], ports);
}

// A request written back as text: "routes 0>1 2>3", "labels 0=abc", "locks 1O".
QString Describe(const MxRouterRequest& r)
{
    // Refusal is looked at first, so whatever else a refused request holds does not show. A
    // request that is taken but empty gives an empty string, which differs from both "NAK" and
    // "dump".
    if (!r.ok) return "NAK";
    if (r.dump) return "dump";
    QStringList parts;
    for (const auto& x : r.routes) parts << QString("%1>%2").arg(x.output).arg(x.input);
    for (const auto& x : r.labels) parts << QString("%1=%2").arg(x.index).arg(QString::fromUtf8(x.utf8));
    for (const auto& x : r.locks) parts << QString("%1%2").arg(x.output).arg(QChar(x.state));
    if (r.hasName) parts << "name=" + QString::fromUtf8(r.friendlyName);
    return parts.join(' ');
}

} // namespace

class TestRouterFraming : public QObject {
    Q_OBJECT
private slots:
    void blocksInEveryChunking_data();
    void blocksInEveryChunking();
    void oversizedBlockIsReportedAndTheNextOneIsClean();
    void requests_data();
    void requests();
    void labelTexts_data();
    void labelTexts();
    void captionTexts_data();
    void captionTexts();
    void uniqueIdFromHardwareAddress_data();
    void uniqueIdFromHardwareAddress();
};

// LF, CR LF and bare CR have to give identical blocks, so the three routing rows expect the same
// text. The bytes are kept short because the test tries every pair of cuts.
void TestRouterFraming::blocksInEveryChunking_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("blocks");
    QTest::newRow("ping") << QByteArray("PING:\n\n") << QStringList{"PING:"};
    QTest::newRow("routing LF") << QByteArray("VIDEO OUTPUT ROUTING:\n0 1\n3 2\n\n")
                                << QStringList{"VIDEO OUTPUT ROUTING:|0 1|3 2"};
    QTest::newRow("routing CR LF") << QByteArray("VIDEO OUTPUT ROUTING:\r\n0 1\r\n3 2\r\n\r\n")
                                   << QStringList{"VIDEO OUTPUT ROUTING:|0 1|3 2"};
    QTest::newRow("routing bare CR") << QByteArray("VIDEO OUTPUT ROUTING:\r0 1\r3 2\r\r")
                                     << QStringList{"VIDEO OUTPUT ROUTING:|0 1|3 2"};
    // Blanks in front of a line are dropped, whether space or tab, while those inside and at the
    // end belong to the label.
    QTest::newRow("indented label keeps inner and trailing spaces")
        << QByteArray("INPUT LABELS:\n 3 Cam  A \n\t4 x\n\n") << QStringList{"INPUT LABELS:|3 Cam  A |4 x"};
    // Blank lines ahead of a header make no block of their own, and a header directly followed by
    // its empty line gives a block without lines.
    QTest::newRow("several blocks, blank lines between")
        << QByteArray("\n\nPING:\n\n\r\nVIDEO OUTPUT LOCKS:\n1 O\n\nINPUT LABELS:\n\n")
        << QStringList{"PING:", "VIDEO OUTPUT LOCKS:|1 O", "INPUT LABELS:"};
    QTest::newRow("unfinished block is kept, not reported")
        << QByteArray("PING:\n\nVIDEO OUTPUT ROUTING:\n1 2\n") << QStringList{"PING:"};
    QTest::newRow("UTF-8 label") << QByteArray("OUTPUT LABELS:\n0 Bühne – links\n\n")
                                 << QStringList{QString::fromUtf8("OUTPUT LABELS:|0 Bühne – links")};
}

// Every split of the bytes into two pieces, three pieces and single bytes gives
// the same blocks as the bytes in one piece.
void TestRouterFraming::blocksInEveryChunking()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, blocks);
    QCOMPARE(FeedInPieces(bytes, {}), blocks);
    // Offsets 0 and size are included, so empty first and last pieces are covered; b starts at a,
    // which adds the empty middle piece. The 7 bytes of a ping give 8 * 9 / 2 = 36 pairs.
    for (int a = 0; a <= bytes.size(); ++a) {
        QCOMPARE(FeedInPieces(bytes, {a}), blocks);
        for (int b = a; b <= bytes.size(); ++b) QCOMPARE(FeedInPieces(bytes, {a, b}), blocks);
    }
    QList<int> every;
    // Stops at size - 1, since FeedInPieces feeds the last byte itself after the final cut.
    for (int i = 1; i < bytes.size(); ++i) every << i;
    QCOMPARE(FeedInPieces(bytes, every), blocks);
}

void TestRouterFraming::oversizedBlockIsReportedAndTheNextOneIsClean()
{
    // One line far over the line limit. The expected block has its mark and header but no lines,
    // and the ping behind it must come out as if nothing had happened.
    QByteArray longLine = "INPUT LABELS:\n0 " + QByteArray(MxRouterFramer::kMaxLine * 4, 'x') + "\n\nPING:\n\n";
    QCOMPARE(FeedInPieces(longLine, {}), (QStringList{"!INPUT LABELS:", "PING:"}));

    // Here each line is short and only their number is over the limit.
    QByteArray many = "VIDEO OUTPUT ROUTING:\n";
    for (int i = 0; i < MxRouterFramer::kMaxLines + 10; ++i) many += "1 1\n";
    many += "\nPING:\n\n";
    QCOMPARE(FeedInPieces(many, {}), (QStringList{"!VIDEO OUTPUT ROUTING:", "PING:"}));
    // A line here is 2 + kMaxLine - 10 = kMaxLine - 8 bytes, so it is not the length of a single
    // line that marks this block.
    QByteArray wide = "OUTPUT LABELS:\n";
    for (int i = 0; i < 100; ++i) wide += "1 " + QByteArray(MxRouterFramer::kMaxLine - 10, 'w') + "\n";
    wide += "\nPING:\n\n";
    QCOMPARE(FeedInPieces(wide, {}), (QStringList{"!OUTPUT LABELS:", "PING:"}));
    // Read directly, because this text gives two blocks and ReadText wants one. The route 1 1 is
    // valid for 16 ports, and a block without lines would otherwise pass for a dump request, so
    // the refusal has to come from the oversized mark.
    MxRouterFramer f;
    std::vector<MxRouterBlock> blocks;
    f.Feed(many.constData(), many.size(), blocks);
    QCOMPARE(MxRouterRead(blocks[0], 16).ok, false);
}

// The rows are read against 4 ports, so 0 to 3 are valid and 4 is the first number refused. A
// known header alone asks for a dump; with lines it asks for a change, which one bad line refuses
// as a whole.
void TestRouterFraming::requests_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("read");
    // Some rows hold a limit. 4294967296 is 2 to the power 32, which a parser wrapping at 32 bits
    // would take for input 0. The friendly names of 63 and 64 digits stand on either side of the
    // longest length. The C1 row splits its literal after \x85 because the following b is a hex
    // digit and would be read into the escape.
    const struct { const char* name; const char* text; const char* read; } rows[] = {
        {"ping", "PING:\n\n", "dump"},
        {"routing dump", "VIDEO OUTPUT ROUTING:\n\n", "dump"},
        {"device dump", "VIDEOHUB DEVICE:\n\n", "dump"},
        {"preamble dump", "PROTOCOL PREAMBLE:\n\n", "dump"},
        {"configuration dump", "CONFIGURATION:\n\n", "dump"},
        {"header with trailing blank", "PING: \n\n", "dump"},
        {"routes", "VIDEO OUTPUT ROUTING:\n0 3\n3 0\n0 2\n\n", "0>3 3>0 0>2"},
        {"route with blanks around", "VIDEO OUTPUT ROUTING:\n  1   2  \n\n", "1>2"},
        {"route output out of range", "VIDEO OUTPUT ROUTING:\n4 0\n\n", "NAK"},
        {"route input out of range", "VIDEO OUTPUT ROUTING:\n0 4\n\n", "NAK"},
        {"good and bad line", "VIDEO OUTPUT ROUTING:\n0 1\n1 x\n\n", "NAK"},
        {"route negative", "VIDEO OUTPUT ROUTING:\n-1 0\n\n", "NAK"},
        {"route without input", "VIDEO OUTPUT ROUTING:\n1\n\n", "NAK"},
        {"route three words", "VIDEO OUTPUT ROUTING:\n1 2 3\n\n", "NAK"},
        {"route huge number", "VIDEO OUTPUT ROUTING:\n1 4294967296\n\n", "NAK"},
        {"route hex", "VIDEO OUTPUT ROUTING:\n0x1 2\n\n", "NAK"},
        {"route unrouting word", "VIDEO OUTPUT ROUTING:\n1 -\n\n", "NAK"},
        {"labels", "INPUT LABELS:\n0 Cam A\n3 \n\n", "0=Cam A 3="},
        {"output label", "OUTPUT LABELS:\n2 Monitor: PGM\n\n", "2=Monitor: PGM"},
        {"label without space", "INPUT LABELS:\n1\n\n", "NAK"},
        {"label index out of range", "OUTPUT LABELS:\n4 x\n\n", "NAK"},
        {"label index not a number", "OUTPUT LABELS:\nA x\n\n", "NAK"},
        {"locks", "VIDEO OUTPUT LOCKS:\n0 O\n1 U\n2 F\n\n", "0O 1U 2F"},
        {"lock word L", "VIDEO OUTPUT LOCKS:\n0 L\n\n", "NAK"},
        {"lock word lower case", "VIDEO OUTPUT LOCKS:\n0 o\n\n", "NAK"},
        {"lock word long", "VIDEO OUTPUT LOCKS:\n0 OO\n\n", "NAK"},
        {"input status is read-only", "VIDEO INPUT STATUS:\n0 BNC\n\n", "NAK"},
        {"output status is read-only", "VIDEO OUTPUT STATUS:\n0 None\n\n", "NAK"},
        {"input status dump", "VIDEO INPUT STATUS:\n\n", "dump"},
        {"output status dump", "VIDEO OUTPUT STATUS:\n\n", "dump"},
        {"unknown header alone", "MONITORING OUTPUT ROUTING:\n\n", "NAK"},
        {"not a header", "hello\n\n", "NAK"},
        {"lower case header", "ping:\n\n", "NAK"},
        {"friendly name", "VIDEOHUB DEVICE:\nFriendly name: Studio A\n\n", "name=Studio A"},
        {"friendly name, blanks around", "VIDEOHUB DEVICE:\n Friendly name:   Studio A \t\n\n", "name=Studio A"},
        {"friendly name UTF-8", "VIDEOHUB DEVICE:\nFriendly name: B\xc3\xbchne\n\n", "name=B\xc3\xbchne"},
        {"friendly name empty", "VIDEOHUB DEVICE:\nFriendly name:\n\n", "name="},
        {"friendly name at its longest", "VIDEOHUB DEVICE:\nFriendly name: "
                                         "123456789012345678901234567890123456789012345678901234567890123\n\n",
         "name=123456789012345678901234567890123456789012345678901234567890123"},
        {"friendly name too long", "VIDEOHUB DEVICE:\nFriendly name: "
                                   "1234567890123456789012345678901234567890123456789012345678901234\n\n",
         "NAK"},
        {"friendly name with a tab inside", "VIDEOHUB DEVICE:\nFriendly name: a\tb\n\n", "NAK"},
        {"friendly name with an escape", "VIDEOHUB DEVICE:\nFriendly name: a\x1b[2Jb\n\n", "NAK"},
        {"friendly name with a C1 control", "VIDEOHUB DEVICE:\nFriendly name: a\xc2\x85" "b\n\n", "NAK"},
        {"friendly name not UTF-8", "VIDEOHUB DEVICE:\nFriendly name: B\xfchne\n\n", "NAK"},
        {"other device lines are read-only", "VIDEOHUB DEVICE:\nFriendly name: x\nVideo inputs: 4\n\n", "NAK"},
        {"model name is read-only", "VIDEOHUB DEVICE:\nModel name: x\n\n", "NAK"},
        {"take mode is read-only", "CONFIGURATION:\nTake Mode: true\n\n", "NAK"},
        {"end of prelude asked for", "END PRELUDE:\n\n", "dump"},
        {"end of prelude with lines", "END PRELUDE:\nx\n\n", "NAK"},
    };
    // QString decodes the expected text as UTF-8, as Describe does for names and labels, so the
    // non-ASCII row compares characters with characters.
    for (const auto& r : rows) QTest::newRow(r.name) << QByteArray(r.text) << QString(r.read);
}

void TestRouterFraming::requests()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, read);
    QCOMPARE(Describe(ReadText(text, 4)), read);
}

void TestRouterFraming::labelTexts_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("ascii") << QByteArray("Camera 1") << QByteArray("Camera 1");
    // Captions are held in Latin-1 and sent as UTF-8: the single byte 0xFC becomes 0xC3 0xBC.
    QTest::newRow("latin-1 to utf-8") << QByteArray("B\xfchne") << QByteArray("B\xc3\xbchne");
    // LF, CR and tab each become one space. A line feed let through would end the label's line,
    // and two in a row would end the block.
    QTest::newRow("line breaks cannot break the framing") << QByteArray("a\nb\rc\td") << QByteArray("a b c d");
    // There is no zero byte within the first 31, so reading the field as a plain C string would
    // give all 40.
    QTest::newRow("unterminated field stops at its size")
        << QByteArray(40, 'z') << QByteArray(31, 'z');
}

void TestRouterFraming::labelTexts()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, sent);
    QCOMPARE(MxRouterLabelText(field.constData(), 31), sent);
}

// The way back from labelTexts: UTF-8 from a client becomes Latin-1 text that fits the caption
// field.
void TestRouterFraming::captionTexts_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("caption");
    QTest::newRow("ascii") << QByteArray("Cam A") << 0 << QByteArray("Cam A");
    QTest::newRow("utf-8 to latin-1") << QByteArray("B\xc3\xbchne") << 0 << QByteArray("B\xfchne");
    // The arrow is three bytes in UTF-8 but one character, so it gives one question mark, not
    // three.
    QTest::newRow("outside latin-1") << QByteArray("\xe2\x86\x92 PGM") << 0 << QByteArray("? PGM");
    QTest::newRow("cut to the field") << QByteArray(45, 'k') << 0 << QByteArray(31, 'k');
    // These 40 characters are 80 bytes in UTF-8. A cut at 31 bytes before the conversion would
    // leave 15 whole characters; a cut after it leaves 31.
    QTest::newRow("cut counts latin-1 bytes") << QByteArray("\xc3\xa9").repeated(40) << 0
                                              << QByteArray("\xe9").repeated(31);
    // The literal is split because c is a hex digit and would be read into the \x01 escape. Both
    // control characters become a space.
    QTest::newRow("control characters") << QByteArray("a\tb\x01" "c") << 0 << QByteArray("a b c");
    // The index counts from 0 and the caption from 1, so index 6 gives "7".
    QTest::newRow("empty is the number") << QByteArray() << 6 << QByteArray("7");
}

void TestRouterFraming::captionTexts()
{
    QFETCH(QByteArray, label);
    QFETCH(int, index);
    QFETCH(QByteArray, caption);
    QCOMPARE(MxRouterCaptionText(label, index, 31), caption);
}

// The ID is the six hex pairs in upper case, without colons or line end. Anything else, and the
// all-zero and broadcast addresses, gives an empty ID.
void TestRouterFraming::uniqueIdFromHardwareAddress_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("sysfs text") << QByteArray("00:1a:2b:3c:4d:5e\n") << QByteArray("001A2B3C4D5E");
    QTest::newRow("all zero") << QByteArray("00:00:00:00:00:00\n") << QByteArray();
    QTest::newRow("broadcast") << QByteArray("ff:ff:ff:ff:ff:ff") << QByteArray();
    QTest::newRow("short") << QByteArray("00:1a:2b:3c:4d") << QByteArray();
    QTest::newRow("not hex") << QByteArray("00:1a:2b:3c:4d:5g") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestRouterFraming::uniqueIdFromHardwareAddress()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, id);
    QCOMPARE(MxRouterIdFromMac(address), id);
}

// Runs without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestRouterFraming)
#include "tst_routerframing.moc"
