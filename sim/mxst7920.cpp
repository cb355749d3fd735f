/*
 * Rebuilds the controller's bytes from the serial stream and applies them as instructions or
 * picture data. Feed keeps the sync state and a pending high nibble between calls, Instruction
 * sets the address, and Data writes there and moves on.
 */
#include "mxst7920.h"

#include <QImage>

void MxSt7920::Feed(const uint8_t* bytes, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = bytes[i];
        // Sync bytes carry bits in their low nibble; nibble bytes never do.
        if ((b & 0xF9) == 0xF8) {
            // Bit 1 tells 0xFA from 0xF8. A half-received byte is dropped, so decoding recovers at
            // each sync byte.
            m_sync = (b & 0x02) ? Sync::Data : Sync::Instruction;
            m_haveHigh = false;
            continue;
        }
        // Bytes before the first sync byte, or with bits in the low nibble, are skipped.
        if (m_sync == Sync::None || (b & 0x0F)) continue;
        if (!m_haveHigh) {
            m_high = b;
            m_haveHigh = true;
            continue;
        }
        m_haveHigh = false;
        // For example 0x30 and 0x60 give 0x36, a function set with both the extended set and
        // graphics on.
        const uint8_t value = uint8_t(m_high | (b >> 4));
        if (m_sync == Sync::Instruction) Instruction(value);
        else Data(value);
    }
}

void MxSt7920::Instruction(uint8_t b)
{
    if ((b & 0xE0) == 0x20) {  // function set: RE selects the extended set, G the graphics
        m_extended = (b & 0x04) != 0;
        if (m_extended) m_graphic = (b & 0x02) != 0;
        m_expectVertical = true;
        return;
    }
    if ((b & 0x80) && m_extended) {  // graphic address: vertical first, then horizontal
        if (m_expectVertical) {
            m_row = b & 0x3F;
        } else {
            // The address counts 16-bit words, hence the doubling: 0x88 gives byte 16, where the
            // lower half of the picture begins.
            m_column = (b & 0x0F) * 2;
        }
        m_expectVertical = !m_expectVertical;
    }
}

void MxSt7920::Data(uint8_t b)
{
    ++m_dataBytes;
    // Data ends an address pair, so the next address byte is a vertical one.
    m_expectVertical = true;
    m_gdram[m_row & 31][m_column & 31] = b;
    // The column wraps within the same row; only a new address changes the row.
    if (++m_column == 32) {
        m_column = 0;
        if ((m_row & 31) == 31) ++m_frames;
    }
}

bool MxSt7920::Dot(int x, int y) const
{
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return false;
    // The lower 32 lines lie to the right of the upper ones in memory: dot (10, 40) is row 8, byte
    // 17, mask 0x20.
    const uint8_t byte = m_gdram[y & 31][(y >= 32 ? 16 : 0) + x / 8];
    return (byte & (0x80 >> (x % 8))) != 0;
}

std::string MxSt7920::Text() const
{
    std::string s;
    s.reserve(size_t((kWidth + 1) * kHeight));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) s += Dot(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

QImage MxSt7920::Image(int scale) const
{
    if (scale < 1) scale = 1;
    QImage img(kWidth * scale, kHeight * scale, QImage::Format_RGB32);
    // Enlarged, each dot keeps a thin seam to its neighbours, as on the glass.
    const QRgb on = qRgb(0x20, 0x28, 0x20), seam = qRgb(0x38, 0x42, 0x36), off = qRgb(0xC8, 0xD8, 0xC0);
    const bool seams = scale >= 4;
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // At scale 4 the last pixel column and row of each 4 x 4 dot form the seam; below 4 it
            // would take up too much of the dot.
            const bool edge = seams && (x % scale == scale - 1 || y % scale == scale - 1);
            line[x] = Dot(x / scale, y / scale) ? (edge ? seam : on) : off;
        }
    }
    return img;
}
