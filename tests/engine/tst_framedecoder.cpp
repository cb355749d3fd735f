// The simulator's reading of the matrix port: each stream is fed whole, one byte at
// a time and split at every offset, and must describe the same frames every time.
#include "mxframedecoder.h"

#include <QtTest>

// Feeds byte streams to MxFrameDecoder and compares the text lines that come out with the expected
// ones. A data row pairs one stream with the lines for its frames or stray bytes, and the test
// puts the row through a fresh decoder for each way of dividing it. Feed returns the lines
// completed so far and Flush returns what is still held at the end, so the two results joined in
// that order are the full description.
class TestFrameDecoder : public QObject {
    Q_OBJECT
private slots:
    void describesFrames_data();
    void describesFrames();
};

void TestFrameDecoder::describesFrames_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("lines");

    // After the eight characters F00C0000 come four digits per output, holding a zero-based input:
    // 0003 is printed as input 4 and FFFF as a dash.
    QTest::newRow("route frame, 4 outputs")
        << QByteArray("F00C0000000000000003FFFF\r\n")
        << QStringList{"route N=4 | 1:1 2:1 3:4 4:- | F00C0000000000000003FFFF\\r\\n"};
    QTest::newRow("written twice")
        << QByteArray("F00C00000001FFFF\r\nF00C00000001FFFF\r\n")
        << QStringList{"route N=2 | 1:2 2:- | F00C00000001FFFF\\r\\n", "route N=2 | 1:2 2:- | F00C00000001FFFF\\r\\n"};
    // 009F is 159, so the one-based input printed is 160.
    QTest::newRow("input above 9") << QByteArray("F00C0000009F\r\n") << QStringList{"route N=1 | 1:160 | F00C0000009F\\r\\n"};
    // The position counts from 0 at the F, so the G is at 10.
    QTest::newRow("bad hex digit")
        << QByteArray("F00C000000G1\r\n") << QStringList{"malformed route frame: bad hex digit at 10 | F00C000000G1\\r\\n"};
    QTest::newRow("lower-case digit")
        << QByteArray("F00C00000a00\r\n") << QStringList{"malformed route frame: bad hex digit at 9 | F00C00000a00\\r\\n"};
    // The length includes the terminator: 11 characters and CR LF make 13, while one output needs
    // 14.
    QTest::newRow("bad length")
        << QByteArray("F00C0000000\r\n") << QStringList{"malformed route frame: bad length 13 | F00C0000000\\r\\n"};
    // This stream is also 13 bytes long, yet the terminator is what gets reported.
    QTest::newRow("wrong terminator")
        << QByteArray("F00C00000000\n") << QStringList{"malformed route frame: wrong terminator | F00C00000000\\n"};
    QTest::newRow("bad header")
        << QByteArray("F00D00000000\r\n") << QStringList{"malformed route frame: bad header | F00D00000000\\r\\n"};
    // The stream is 4106 bytes, as long as a 1024-output frame with its CR LF, but holds no line
    // end.
    QTest::newRow("no terminator at all")
        << QByteArray("F") + QByteArray(8 + 4 * 1024 + 1, '0')
        << QStringList{"malformed route frame: no terminator | F" + QString(8 + 4 * 1024 + 1, '0')};

    // The two bytes after eb90 give the length of the whole frame, 4N + 7: 000f is 15, so N is 2.
    QTest::newRow("splice frame, 2 outputs")
        << QByteArray::fromHex("eb90000f0031" "0102030405060708" "00")
        << QStringList{"splice length 15 (N=2), 15 bytes"};
    QByteArray big = QByteArray::fromHex("eb9002870031") + QByteArray(640, '\x11') + QByteArray(1, '\0');
    QTest::newRow("splice frame, 160 outputs") << big << QStringList{"splice length 647 (N=160), 647 bytes"};
    QTest::newRow("splice then route")
        << QByteArray::fromHex("eb90000b0031aabbccdd00") + "F00C00000000\r\n"
        << QStringList{"splice length 11 (N=1), 11 bytes", "route N=1 | 1:1 | F00C00000000\\r\\n"};
    QTest::newRow("splice end byte")
        << QByteArray::fromHex("eb90000b0031aabbccdd07")
        << QStringList{"malformed eb90 frame: end byte 07 | <eb><90><00><0b><00>1<aa><bb><cc><dd><07>"};
    QTest::newRow("splice length not 4N+7")
        << QByteArray::fromHex("eb90000c0031aabbccddee00")
        << QStringList{"malformed splice frame: bad length 12 | <eb><90><00><0c><00>1<aa><bb><cc><dd><ee><00>"};
    QTest::newRow("other eb90 frame")
        << QByteArray::fromHex("eb90000701020" "0") << QStringList{"eb90 7 bytes: eb 90 00 07 01 02 00"};
    QTest::newRow("eb90 length above 4096")
        << QByteArray::fromHex("eb901001") << QStringList{"malformed eb90 frame: bad length 4097 | <eb><90><10><01>"};
    // Just the four header bytes are dropped, so the route frame right behind them is still found.
    QTest::newRow("eb90 length below 5")
        << QByteArray::fromHex("eb900004") + "F00C00000000\r\n"
        << QStringList{"malformed eb90 frame: bad length 4 | <eb><90><00><04>", "route N=1 | 1:1 | F00C00000000\\r\\n"};
    // An eb that is not followed by 90 joins the stray run, which becomes one line.
    QTest::newRow("stray bytes between frames")
        << QByteArray("\x01\x02") + QByteArray::fromHex("eb01") + "F00C00000000\r\n"
        << QStringList{"bytes: 01 02 eb 01", "route N=1 | 1:1 | F00C00000000\\r\\n"};
}

void TestFrameDecoder::describesFrames()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, lines);

    MxFrameDecoder whole;
    QStringList got = whole.Feed(stream);
    got << whole.Flush();
    QCOMPARE(got, lines);

    MxFrameDecoder bytewise;
    got.clear();
    for (char c : stream) got << bytewise.Feed(QByteArray(1, c));
    got << bytewise.Flush();
    QCOMPARE(got, lines);

    // Streams up to 64 bytes are cut at each inner offset. Longer ones step by 61 to save time:
    // 647 bytes give 11 cuts, from 1 to 611.
    for (int cut = 1; cut < stream.size(); cut += stream.size() > 64 ? 61 : 1) {
        MxFrameDecoder split;
        got = split.Feed(stream.left(cut));
        got << split.Feed(stream.mid(cut));
        got << split.Flush();
        QVERIFY2(got == lines, qPrintable(QString("cut at %1: %2").arg(cut).arg(got.join(" / "))));
    }
}

QTEST_GUILESS_MAIN(TestFrameDecoder)
#include "tst_framedecoder.moc"
