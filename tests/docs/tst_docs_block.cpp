// The shared-block document's examples, run against a real unit, and the document
// kept identical to the example files it shows.
#include "mxtestunit.h"

#include <QtTest>

namespace {

const QString kDocs = QStringLiteral(MX_TEST_SOURCE_DIR "/docs/");

// An unreadable file and an empty one both give an empty array, so callers that need content check
// for it.
QByteArray ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The code stays -1 when the tool does not finish, which cannot be taken for the success code 0.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to 20 seconds for the tool. On a timeout the result keeps its defaults, and the
// QProcess destructor kills the tool if it still runs.
Run RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(20000)) return r;
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The map holds inputs counted from zero, so 0 means input 1.
void RouteAllToInput1(MxConfig* block, int ports)
{
    for (int o = 0; o < ports; ++o) MxMapSet(block->anRouteMap, o, 0);
}

} // namespace

class TestDocsBlock : public QObject {
    Q_OBJECT
private slots:
    void documentShowsTheExampleFilesVerbatim_data();
    void documentShowsTheExampleFilesVerbatim();
    void pythonExampleReadsAndRoutes();
    void cExampleReadsAndRoutes();
    void examplesRefuseNumbersOutOfRange();
    void queueExampleTalksToTheMatrixBoard();
};

void TestDocsBlock::documentShowsTheExampleFilesVerbatim_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("python") << "examples/routing.py";
    QTest::newRow("c") << "examples/routing.c";
    QTest::newRow("queues") << "examples/matrix_queue.py";
}

void TestDocsBlock::documentShowsTheExampleFilesVerbatim()
{
    QFETCH(QString, file);
    QByteArray doc = ReadText(kDocs + "shared-block.md");
    QByteArray example = ReadText(kDocs + file);
    // Without this check an empty example would pass, as the search below would shrink to a
    // newline and a closing fence.
    QVERIFY(!example.isEmpty());
    // The example must fill its block exactly, from the line after the opening fence to the
    // closing one.
    QVERIFY2(doc.contains("\n" + example + "```"), qPrintable(file + " differs from its copy in the document"));
}

void TestDocsBlock::pythonExampleReadsAndRoutes()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    QVERIFY(unit.Start());
    // The whole printed table is compared, so the routing has to be known before the tool runs.
    RouteAllToInput1(unit.Block(), 4);

    // The arguments are input, then output, both counted from 1. Input 3 to output 2 is stored as
    // value 2 at index 1, and appears in the frame as 0002 in the second group of four digits.
    Run r = RunTool("/usr/bin/python3", {kDocs + "examples/routing.py", "3", "2"});
    QVERIFY2(r.code == 0, r.err.constData());
    // The document shows this very exchange.
    QByteArray expected = "output 1 (1): 1 (1)\noutput 2 (2): 3 (3)\noutput 3 (3): 1 (1)\noutput 4 (4): 1 (1)\n";
    QCOMPARE(r.out, expected);
    QVERIFY(ReadText(kDocs + "shared-block.md").contains("```\n" + expected + "```"));
    QCOMPARE(MxMapGet(unit.Block()->anRouteMap, 1), uint16_t(2));

    // The unit sends the change to the matrix board.
    QByteArray frame = MxReadUntil(unit.Matrix(), "F00C00000000000200000000\r\n", 20000);
    QVERIFY2(frame.contains("F00C00000000000200000000\r\n"), frame.constData());

    // Input 0 disconnects the output: the map then holds 0xFFFF and the tool prints "-".
    r = RunTool("/usr/bin/python3", {kDocs + "examples/routing.py", "0", "4"});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.endsWith("output 4 (4): -\n"));
    QCOMPARE(MxMapGet(unit.Block()->anRouteMap, 3), uint16_t(0xFFFF));
}

void TestDocsBlock::cExampleReadsAndRoutes()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=6"});
    QVERIFY(unit.Start());
    RouteAllToInput1(unit.Block(), 6);
    // Output 6 starts disconnected, to show that the C example also prints "-" for 0xFFFF.
    MxMapSet(unit.Block()->anRouteMap, 5, 0xFFFF);

    Run r = RunTool(MX_DOCS_ROUTING_C, {"6", "1"});
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("output 1: 6\noutput 2: 1\noutput 3: 1\noutput 4: 1\noutput 5: 1\noutput 6: -\n"));
    // Input 6 on output 1 is value 5 at index 0.
    QCOMPARE(MxMapGet(unit.Block()->anRouteMap, 0), uint16_t(5));
}

void TestDocsBlock::examplesRefuseNumbersOutOfRange()
{
    MxTestUnit unit;
    unit.SetSetup({"system/port=4"});
    QVERIFY(unit.Start());
    RouteAllToInput1(unit.Block(), 4);
    // With four ports these are an input too high, an output too high and an output of 0. Input 0
    // is not in the list because it is valid and means disconnect.
    for (const QStringList& args : {QStringList{"5", "1"}, QStringList{"1", "5"}, QStringList{"1", "0"}}) {
        QVERIFY(RunTool("/usr/bin/python3", QStringList{kDocs + "examples/routing.py"} + args).code != 0);
        QVERIFY(RunTool(MX_DOCS_ROUTING_C, args).code != 0);
    }
    // A refused call must also leave the map as it was, with input 1 on each output.
    for (int o = 0; o < 4; ++o) QCOMPARE(MxMapGet(unit.Block()->anRouteMap, o), uint16_t(0));
}

void TestDocsBlock::queueExampleTalksToTheMatrixBoard()
{
    MxTestUnit unit;
    QVERIFY(unit.Start());
    // What the unit sends at start: the routing (two outputs on input 1), twice.
    const QByteArray start = QByteArray("F00C000000000000\r\n").repeated(2);
    // The start frames have to be read off first, or they would be taken for the script's 8 bytes.
    QVERIFY(MxReadUntil(unit.Matrix(), start, 20000).endsWith(start));

    QProcess script;
    // Started without waiting for its end, since the test plays the matrix board while the script
    // runs: it reads the request, answers, and only then waits for the exit.
    script.start("/usr/bin/python3", {kDocs + "examples/matrix_queue.py", "eb90000700000000"});
    QVERIFY(script.waitForStarted());
    QByteArray got = MxReadBytes(unit.Matrix(), 8, 20000);
    QCOMPARE(got, QByteArray::fromHex("eb90000700000000"));
    MxWriteAll(unit.Matrix(), QByteArray::fromHex("eb9000070000ff00"));  // the board answers
    QVERIFY(script.waitForFinished(20000));
    QCOMPARE(script.exitCode(), 0);
    // The script prints the board's answer as hex digits and a newline.
    QCOMPARE(script.readAllStandardOutput(), QByteArray("eb9000070000ff00\n"));
}

QTEST_GUILESS_MAIN(TestDocsBlock)
#include "tst_docs_block.moc"
