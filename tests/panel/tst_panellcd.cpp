// The LCD path: frame-buffer cursor and changed flag, the driver hooks, the exact
// ST7920 byte stream of a refresh, and the refresh thread sending only on change.
#include "mxlcdpicture.h"
#include "mxsimroot.h"
#include "mxst7920.h"
#include "mxvirtualpanel.h"
#include "panel/LCD_GUI.h"
#include "panel/kit/mxkitdriver.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Draws into the 128 x 64 frame buffer through the BSP_LCD_ and LCD_L0_ calls, then checks either
// the buffer itself or the bytes that a refresh sends. The bytes can be read back because
// fd_spi_dev is pointed at an ordinary file, which has to be done before anything is sent. The
// buffer, cursor, changed flag, run and fd_spi_dev are globals shared by the tests, so a test sets
// up the state it depends on. In the buffer 0 is a dot that is on and any other value is a dot
// that is off.
struct Pixel {
    int x, y;
    uint16_t value;
};
// The data table carries QVector<Pixel> inside a QVariant, which requires Pixel to be known to the
// metatype system.
Q_DECLARE_METATYPE(Pixel)

namespace {

// Makes the SPI stand-in a fresh record file; returns its path.
std::string NewSpiRecord(const QTemporaryDir& dir, const char* name)
{
    std::string path = dir.filePath(name).toStdString();
    if (fd_spi_dev >= 0) close(fd_spi_dev);
    // O_TRUNC matters because the rows of refreshStream reuse one file name: bytes left from the
    // row before would spoil the exact size check.
    fd_spi_dev = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    return path;
}

QByteArray ReadAll(const std::string& path)
{
    return QByteArray::fromStdString(MxSimRoot::ReadFile(path));
}

} // namespace

class TestPanelLcd : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Qt Test runs this after each test function and each data row. The -1 keeps NewSpiRecord from
    // closing a descriptor number a second time, when it may already belong to another file.
    void cleanup()
    {
        if (fd_spi_dev >= 0) close(fd_spi_dev);
        fd_spi_dev = -1;
    }

    void cursorPath()
    {
        BSP_LCD_Init();
        nLcdBufferChanged = 0;
        BSP_LCD_SetPixel(5, 5, 1);
        QCOMPARE(BSP_LCD_GetPixel(5, 5), uint16_t(1));
        QCOMPARE(nLcdBufferChanged.load(), 0);  // single pixels do not ask for a refresh

        // The last dot has index 63 * 128 + 127 = 8191. Writing it must wrap the cursor to (0,0),
        // and the next write landing at index 0 proves it.
        BSP_LCD_SetCursor(127, 63);
        BSP_LCD_WriteData(1);
        QCOMPARE(nLcdBufferChanged.load(), 1);
        QCOMPARE(pLcdBuffer[63 * 128 + 127], uint16_t(1));
        QCOMPARE(nCurX, 0);
        QCOMPARE(nCurY, 0);
        BSP_LCD_WriteData(1);
        QCOMPARE(pLcdBuffer[0], uint16_t(1));

        BSP_LCD_SetCursor(127, 10);
        BSP_LCD_WriteData(1);
        QCOMPARE(nCurX, 0);
        QCOMPARE(nCurY, 11);
        // The read takes the dot at the stepped cursor, (0,11), which is still 0; the dot just
        // written at (127,10) would give 1.
        QCOMPARE(BSP_LCD_ReadData(), uint16_t(0));

        // Out of the screen: nothing is written anywhere.
        uint16_t before[128 * 64];
        std::memcpy(before, pLcdBuffer, sizeof before);
        // With plain index arithmetic (128,0) would land on (0,1), and (-1,3) on index 383, which
        // is (127,2). Both hold 0 here, so the comparison would show a stray 1.
        BSP_LCD_SetPixel(128, 0, 1);
        BSP_LCD_SetPixel(-1, 3, 1);
        BSP_LCD_SetCursor(200, 70);
        BSP_LCD_WriteData(1);
        QVERIFY(std::memcmp(before, pLcdBuffer, sizeof before) == 0);
    }

    void hooks()
    {
        LCD_L0_Init();
        nLcdBufferChanged = 0;
        GUI_SetColor(GUI_WHITE);
        GUI_SetDrawMode(GUI_DM_NORMAL);
        LCD_L0_FillRect(2, 3, 5, 4);
        // Both corners belong to the rectangle: x 2..5 and y 3..4 make 4 * 2 = 8 dots, and colour
        // index 1 turns them off.
        QCOMPARE(MxLcdPicture::FromFrameBuffer().CountOn(0, 0, 127, 63), 128 * 64 - 8);
        QCOMPARE(nLcdBufferChanged.load(), 0);
        LCD_L0_DrawHLine(9, 0, 8);  // first above last: nothing
        QCOMPARE(LCD_L0_GetPixelIndex(9, 0), 0u);

        GUI_SetDrawMode(GUI_DM_XOR);
        LCD_L0_DrawVLine(2, 0, 3);  // inverts (2,0..2), brings (2,3) back to black
        GUI_SetDrawMode(GUI_DM_NORMAL);
        QCOMPARE(LCD_L0_GetPixelIndex(2, 0), 1u);
        QCOMPARE(LCD_L0_GetPixelIndex(2, 3), 0u);
        LCD_L0_SetPixelIndex(7, 7, 0x10001);  // cut to 16 bits
        QCOMPARE(BSP_LCD_GetPixel(7, 7), uint16_t(1));

        // Bitmap through the cursor: 1 bit per pixel with translation, then XOR and
        // transparent modes.
        const uint8_t bits[2] = {0xA0, 0x40};  // 1010 / 0100
        const LCD_PIXELINDEX trans[2] = {0, 1};
        LCD_L0_Init();
        // One byte per line, so the second line starts at bits[1] although only four bits of
        // bits[0] are used.
        LCD_L0_DrawBitmap(10, 10, 4, 2, 1, 1, bits, 0, trans);
        QCOMPARE(nLcdBufferChanged.load(), 1);
        // '#' stands for a set bit, stored as 1 and thus a dot off; '.' is a dot on.
        const char* expect[2] = {"#.#.", ".#.."};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                QCOMPARE(MxLcdPicture::FromFrameBuffer().Dot(10 + x, 10 + y), expect[y][x] == '.');
        GUI_SetDrawMode(GUI_DM_XOR);
        LCD_L0_DrawBitmap(10, 10, 4, 1, 1, 1, bits, 0, nullptr);
        QCOMPARE(LCD_L0_GetPixelIndex(10, 10), 0u);  // was 1, inverted
        QCOMPARE(LCD_L0_GetPixelIndex(11, 10), 0u);  // bit 0 leaves it
        GUI_SetDrawMode(GUI_DM_TRANS);
        const uint8_t eight[3] = {0, 1, 1};
        LCD_L0_DrawBitmap(20, 20, 3, 1, 8, 3, eight, 0, nullptr);
        GUI_SetDrawMode(GUI_DM_NORMAL);
        QCOMPARE(LCD_L0_GetPixelIndex(20, 20), 0u);
        QCOMPARE(LCD_L0_GetPixelIndex(21, 20), 1u);
        // A first pixel further into the data (diff) and a 2-bit bitmap.
        const uint8_t two[1] = {0x1B};  // 00 01 10 11
        // A diff of 1 skips the leading 00, so the three dots get 1, 2 and 3, stored as they are
        // without being reduced to 0 or 1.
        LCD_L0_DrawBitmap(30, 30, 3, 1, 2, 1, two, 1, nullptr);
        QCOMPARE(BSP_LCD_GetPixel(30, 30), uint16_t(1));
        QCOMPARE(BSP_LCD_GetPixel(31, 30), uint16_t(2));
        QCOMPARE(BSP_LCD_GetPixel(32, 30), uint16_t(3));

        GUI_RECT r;
        LCD_L0_GetRect(&r);
        QCOMPARE(r.x1, 127);
        QCOMPARE(r.y1, 63);
        QCOMPARE(LCD_L0_Color2Index(GUI_WHITE), 1u);
        QCOMPARE(LCD_L0_Color2Index(GUI_BLACK), 0u);
        QCOMPARE(LCD_L0_Index2Color(1), GUI_WHITE);
        QVERIFY(LCD_L0_GetDevFunc(0) == nullptr);
        QCOMPARE(GUI_TOUCH_X_MeasureX(), 3);
        QCOMPARE(GUI_TOUCH_X_MeasureY(), 3);
    }

    void refreshStream_data()
    {
        QTest::addColumn<QVector<Pixel>>("pixels");
        QTest::addColumn<int>("row");       // graphic row
        QTest::addColumn<int>("offset");    // byte in that row's data transfer
        QTest::addColumn<QByteArray>("nibbles");

        QTest::newRow("all dots on") << QVector<Pixel>{} << 0 << 1 << QByteArray("\xF0\xF0", 2);
        QTest::newRow("white at 0,0") << QVector<Pixel>{{0, 0, 1}} << 0 << 1 << QByteArray("\x70\xF0", 2);
        QTest::newRow("line 40 in row 8, second half")
            << QVector<Pixel>{{0, 40, 1}} << 8 << 33 << QByteArray("\x70\xF0", 2);
        QTest::newRow("line 8 in row 8, first half")
            << QVector<Pixel>{{0, 8, 1}} << 8 << 1 << QByteArray("\x70\xF0", 2);
        QTest::newRow("last dot of line 63")
            << QVector<Pixel>{{127, 63, 1}} << 31 << 63 << QByteArray("\xF0\xE0", 2);
        QTest::newRow("value 2 is a dot off")
            << QVector<Pixel>{{4, 0, 2}} << 0 << 1 << QByteArray("\xF0\x70", 2);
        QTest::newRow("low nibble of byte 1")
            << QVector<Pixel>{{12, 1, 1}, {15, 1, 1}} << 1 << 3 << QByteArray("\xF0\x60", 2);
    }

    void refreshStream()
    {
        QFETCH(QVector<Pixel>, pixels);
        QFETCH(int, row);
        QFETCH(int, offset);
        QFETCH(QByteArray, nibbles);

        std::string path = NewSpiRecord(m_dir, "refresh");
        BSP_LCD_Init();
        for (const Pixel& p : pixels) BSP_LCD_SetPixel(p.x, p.y, p.value);
        lcd_refresh();
        const QByteArray s = ReadAll(path);
        QCOMPARE(s.size(), 32 * (5 + 65));

        int changed = 0;
        for (int y = 0; y < 32; ++y) {
            const QByteArray addr = s.mid(y * 70, 5);
            // The row number is split over two bytes, upper half first: row 17 gives 0x90 and
            // 0x10. The column address follows in the same way, as 0x80 and 0 for column 0.
            const char expectAddr[5] = {char(0xF8), char(0x80 + (y & 0x70)), char((y * 16) & 0xF0), char(0x80), 0};
            QCOMPARE(addr, QByteArray(expectAddr, 5));
            const QByteArray data = s.mid(y * 70 + 5, 65);
            QCOMPARE(uint8_t(data[0]), uint8_t(0xFA));
            for (int i = 1; i < 65; ++i) {
                if (y == row && (i == offset || i == offset + 1)) {
                    QCOMPARE(uint8_t(data[i]), uint8_t(nibbles[i - offset]));
                } else if (uint8_t(data[i]) != 0xF0) {
                    // Wrong bytes outside the expected pair are only counted here, and the check
                    // after the loops fails on the total.
                    ++changed;
                }
            }
        }
        QCOMPARE(changed, 0);  // every other dot stays on
    }

    // Any picture survives the trip through the stream and the decoder, whatever the
    // chunks the decoder is fed in.
    void refreshRoundTrip()
    {
        std::string path = NewSpiRecord(m_dir, "roundtrip");
        // A fixed seed gives the same picture on every run, so a failure can be repeated.
        uint32_t seed = 12345;
        for (int i = 0; i < 128 * 64; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Bit 16 is used because the lowest bits of such a generator repeat after very few
            // steps; bit 0 would simply alternate.
            pLcdBuffer[i] = uint16_t((seed >> 16) & 1);
        }
        const MxLcdPicture drawn = MxLcdPicture::FromFrameBuffer();
        lcd_refresh();
        const std::string stream = MxSimRoot::ReadFile(path);
        // Chunks of 1 and 3 bytes cut through the 5-byte address and 65-byte data transfers, so
        // the decoder must keep its state between calls. A fresh decoder for each size keeps the
        // frame count at 1.
        for (size_t chunk : {size_t(1), size_t(3), size_t(64), stream.size()}) {
            MxSt7920 lcd;
            // A refresh does not switch graphic mode on itself; the thread sends these same three
            // bytes once during set-up.
            lcd.Feed(reinterpret_cast<const uint8_t*>("\xF8\x30\x60"), 3);  // graphic mode on
            for (size_t at = 0; at < stream.size(); at += chunk)
                lcd.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, std::min(chunk, stream.size() - at));
            QVERIFY(lcd.GraphicOn());
            QCOMPARE(lcd.Frames(), uint64_t(1));
            QCOMPARE(MxLcdPicture::FromDecoder(lcd).dots, drawn.dots);
        }
    }

    // The start picture from the frame buffer: what the simulator puts there from a
    // picture drawn light on black comes out dark on light; a short frame buffer
    // leaves the lines it lacks as they were.
    void startPicture()
    {
        QImage png(1024, 600, QImage::Format_RGB32);
        png.fill(Qt::black);
        // The temporary painter ends with this statement, so the image is no longer being painted
        // on when it is saved.
        QPainter(&png).fillRect(10, 5, 20, 3, QColor(200, 220, 255));
        const QString pngPath = m_dir.filePath("start.png"), fbPath = m_dir.filePath("fb0");
        QVERIFY(png.save(pngPath));
        QVERIFY(MxVirtualPanel::WriteFrameBuffer(pngPath, fbPath));
        const QByteArray fb = ReadAll(fbPath.toStdString());
        // A line is 1024 pixels of 2 bytes, and just the top 64 of the 600 lines are written.
        QCOMPARE(fb.size(), 2048 * 64);

        // 7 is neither of the two values the conversion stores, so entries it did not touch can be
        // recognised.
        std::memset(acbmp_startup, 7, sizeof acbmp_startup);
        // Only 40 of the 64 lines are offered, so entries from 40 * 128 on must keep their 7.
        MxStartPictureFromFrameBuffer(reinterpret_cast<const uint8_t*>(fb.constData()), 2048 * 40);
        int dark = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 128; ++x) {
                const bool inBar = x >= 10 && x < 30 && y >= 5 && y < 8;
                QCOMPARE(int(acbmp_startup[y * 128 + x]), inBar ? 0 : 1);
                dark += inBar ? 1 : 0;
            }
        QCOMPARE(dark, 60);
        QCOMPARE(int(acbmp_startup[40 * 128]), 7);
        QCOMPARE(int(acbmp_startup[63 * 128 + 127]), 7);
    }

    // The refresh thread: reset line and set-up transfers first, then one refresh per
    // change and none while nothing changes.
    void refreshThread()
    {
        std::string path = NewSpiRecord(m_dir, "thread");
        BSP_LCD_Init();
        nLcdBufferChanged = 0;
        run = 1;
        pthread_t t;
        QCOMPARE(pthread_create(&t, nullptr, thread_lcd, nullptr), 0);
        auto waitSize = [&](int size) {
            QElapsedTimer timer;
            timer.start();
            while (ReadAll(path).size() < size && timer.elapsed() < 20000) QTest::qWait(5);
            return ReadAll(path).size();
        };
        QCOMPARE(waitSize(6), 6);
        QCOMPARE(ReadAll(path), QByteArray("\xF8\x30\x60\xF8\x40\x00", 6));
        QTest::qWait(60);  // several of the thread's looks: absence is the point
        QCOMPARE(ReadAll(path).size(), 6);  // nothing changed, nothing sent

        BSP_LCD_SetCursor(0, 0);
        BSP_LCD_WriteData(1);
        QCOMPARE(waitSize(6 + 2240), 6 + 2240);
        QTest::qWait(60);  // absence again: one refresh for one change
        QCOMPARE(ReadAll(path).size(), 6 + 2240);
        QCOMPARE(nLcdBufferChanged.load(), 0);

        run = 0;
        pthread_join(t, nullptr);
    }
};

QTEST_GUILESS_MAIN(TestPanelLcd)
#include "tst_panellcd.moc"
