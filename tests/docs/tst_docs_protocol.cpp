// The command examples of protocol.md replayed against a real unit: every
// "exchange" block is sent over each transport it names (all three when it names
// none) and must get exactly the replies, routing and matrix frames it shows.
#include "mxdocexamples.h"
#include "mxpeerread.h"
#include "mxtestunit.h"
#include "mxwire.h"

#include <QtTest>
#include <memory>

namespace {

const QString kDoc = QStringLiteral(MX_TEST_SOURCE_DIR "/docs/protocol.md");
constexpr int kPorts = 8;

const char* const kTransports[] = {"serial", "tcp", "udp"};

// The routing as the examples write it: "1:3 2:3 3:1 ..." (output:input, "-" for none).
QByteArray Routing(MxConfig* block)
{
    QByteArray text;
    for (int o = 0; o < kPorts; ++o) {
        uint16_t v = MxMapGet(block->anRouteMap, o);
        if (o) text += ' ';
        text += QByteArray::number(o + 1) + ':' + (v == 0xFFFF ? QByteArray("-") : QByteArray::number(v + 1));
    }
    return text;
}

QByteArray Shown(const QByteArray& bytes)
{
    QByteArray out;
    for (char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (uchar(c) < 0x20 || uchar(c) >= 0x7F) out += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        else out += c;
    }
    return out;
}

// The route frame of a map with input 1 on every output.
QByteArray ResetFrame()
{
    return "F00C0000" + QByteArray(4 * kPorts, '0') + "\r\n";
}

// The last whole route frame in what the matrix board got, or nothing.
QByteArray LastRouteFrame(const QByteArray& stream)
{
    const int end = stream.lastIndexOf("\r\n");
    if (end < 0) return {};
    const int start = stream.lastIndexOf("F00C0000", end);
    return start < 0 ? QByteArray() : stream.mid(start, end + 2 - start);
}

QByteArray FileBytes(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestDocsProtocol : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void documentCoversEveryTransport();
    void examples_data();
    void examples();

private:
    void ReadMatrix(int timeoutMs);

    std::unique_ptr<MxTestUnit> m_unit;
    QList<MxDocExample> m_examples;
    QByteArray m_matrix;  // what the matrix board got since the last frame before this example
};

void TestDocsProtocol::ReadMatrix(int timeoutMs)
{
    m_matrix += MxReadBytes(m_unit->Matrix(), 65536, timeoutMs);
}

void TestDocsProtocol::initTestCase()
{
    m_examples = MxDocExamples(MxDocRead(kDoc), "exchange");
    m_unit.reset(new MxTestUnit);
    m_unit->SetSetup({"system/port=8"});
    QVERIFY(m_unit->Start());
    // The unit sends its routing once at start; later resets compare with the last frame.
    QElapsedTimer t;
    t.start();
    while (LastRouteFrame(m_matrix).isEmpty() && t.elapsed() < 20000) ReadMatrix(100);
    QVERIFY(!LastRouteFrame(m_matrix).isEmpty());
}

void TestDocsProtocol::cleanupTestCase()
{
    m_unit.reset();
}

void TestDocsProtocol::documentCoversEveryTransport()
{
    QVERIFY(m_examples.size() >= 10);
    for (const char* t : kTransports) {
        bool used = false;
        for (const MxDocExample& e : m_examples)
            used = used || e.options.isEmpty() || e.options.contains(t);
        QVERIFY2(used, t);
    }
    for (const MxDocExample& e : m_examples) {
        for (const QString& o : e.options)
            QVERIFY2(o == "serial" || o == "tcp" || o == "udp", qPrintable(QString("line %1: %2").arg(e.line).arg(o)));
        QVERIFY2(!e.lines.isEmpty() && e.lines.first().kind == ">", qPrintable(QString("line %1").arg(e.line)));
        for (const MxDocLine& l : e.lines)
            QVERIFY2(l.kind == ">" || l.kind == "<" || l.kind == "=" || l.kind == "matrix:",
                     qPrintable(QString("line %1: %2").arg(e.line).arg(QString(l.kind))));
    }
}

void TestDocsProtocol::examples_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("transport");
    for (int i = 0; i < m_examples.size(); ++i) {
        for (const char* t : kTransports) {
            if (!m_examples[i].options.isEmpty() && !m_examples[i].options.contains(t)) continue;
            QTest::addRow("line %d %s", m_examples[i].line, t) << i << QString(t);
        }
    }
}

void TestDocsProtocol::examples()
{
    QFETCH(int, index);
    QFETCH(QString, transport);
    const MxDocExample& e = m_examples[index];
    MxConfig* block = m_unit->Block();

    // Every example starts from input 1 on every output.
    for (int o = 0; o < kPorts; ++o) MxMapSet(block->anRouteMap, o, 0);
    QByteArrayList frames;
    for (const MxDocLine& l : e.lines)
        if (l.kind == "matrix:") frames << l.text;
    if (!frames.isEmpty()) {
        // The reset has reached the board once its frame is the last one sent. Scene 0
        // alone does not say so: it takes the live map, which the reset may have
        // written just after a commit took its copy (the board then gets the reset
        // only after the hold-off, and a command repeating the earlier routing in
        // between leaves nothing to send).
        QElapsedTimer t;
        t.start();
        ReadMatrix(20);
        while (LastRouteFrame(m_matrix) != ResetFrame() && t.elapsed() < 20000) ReadMatrix(100);
        QCOMPARE(Shown(LastRouteFrame(m_matrix)), Shown(ResetFrame()));
        QTRY_COMPARE_WITH_TIMEOUT(FileBytes(m_unit->Path("/home/app/data/scene0")), QByteArray(2 * kPorts, '\0'), 20000);
    }
    // Only the last frame is kept: the next reset looks at it, this example's frames follow it.
    ReadMatrix(20);
    m_matrix = LastRouteFrame(m_matrix);
    const int from = m_matrix.size();

    // The eight UDP ports take turns.
    MxWire::Kind kind = transport == "serial" ? MxWire::Control0 : transport == "tcp" ? MxWire::Tcp : MxWire::Udp;
    MxWire wire(*m_unit, kind, 4000 + index % 8);
    QVERIFY(wire.ok());
    if (wire.serial()) {
        wire.Send("\r");  // whatever an earlier failure left in the port's buffer
        QVERIFY(MxReadUntil(wire.fd(), "ERR.", 20000).endsWith("ERR."));
    }

    for (int i = 0; i < e.lines.size(); ++i) {
        const MxDocLine& l = e.lines[i];
        if (l.kind == ">") {
            wire.Send(l.text);
            // Over TCP a write followed by another is read apart from it.
            if (kind == MxWire::Tcp && (i + 1 == e.lines.size() || e.lines[i + 1].kind != "<"))
                QVERIFY(MxPeerHasRead(wire.fd()));
        } else if (l.kind == "<") {
            QByteArray got = wire.Read(l.text.size(), 20000);
            QVERIFY2(got == l.text, qPrintable(QString("%1: expected \"%2\", got \"%3\"")
                                                   .arg(e.line).arg(QString(Shown(l.text))).arg(QString(Shown(got)))));
        } else if (l.kind == "=") {
            QCOMPARE(Routing(block), l.text);
        }
    }
    // Nothing more came: the next reply is the one to this probe.
    wire.Send("0?.");
    QByteArray tail = wire.Read(4, 20000);
    QVERIFY2(tail == "ERR.", qPrintable(QString("%1: more than shown: \"%2\"").arg(e.line).arg(QString(Shown(tail)))));

    if (frames.isEmpty()) return;
    int at = from;
    for (const QByteArray& f : frames) {
        QElapsedTimer t;
        t.start();
        while (m_matrix.indexOf(f, at) < 0 && t.elapsed() < 20000) ReadMatrix(100);
        int found = m_matrix.indexOf(f, at);
        QVERIFY2(found >= 0, qPrintable(QString("%1: the matrix board did not get \"%2\", only \"%3\"")
                                            .arg(e.line).arg(QString(Shown(f))).arg(QString(Shown(m_matrix)))));
        at = found + f.size();
    }
}

QTEST_GUILESS_MAIN(TestDocsProtocol)
#include "tst_docs_protocol.moc"
