/*
 * Recognises text by comparing dots with the font's glyph rows; MxLcdFind simply tries MxLcdTextAt
 * at every start position until one fits.
 */
#include "mxlcdtext.h"

#include "panel/kit/mxkit.h"

bool MxLcdTextAt(const MxLcdDots& dot, int x, int y, const char* text, bool inverted)
{
    const GUI_FONT& f = GUI_Font6x8;
    for (int k = 0; text[k]; ++k) {
        const int c = (unsigned char)text[k];
        if (c < f.first || c > f.last) return false;
        const uint8_t* rows = f.glyphs + (c - f.first) * f.height;
        for (int r = 0; r < f.height; ++r)
            for (int col = 0; col < f.width; ++col) {
                const bool ink = (rows[r] & (0x80 >> col)) != 0;
                // With inverted set a dot must be on exactly where the glyph has no ink, so the
                // blank spacing of each cell has to be lit too.
                if (dot(x + k * f.width + col, y + r) != (ink != inverted)) return false;
            }
    }
    return true;
}

bool MxLcdFind(const MxLcdDots& dot, const char* text, bool inverted, int* x, int* y)
{
    for (int yy = 0; yy + 8 <= 64; ++yy)
        for (int xx = 0; xx < 128; ++xx)
            if (MxLcdTextAt(dot, xx, yy, text, inverted)) {
                if (x) *x = xx;
                if (y) *y = yy;
                return true;
            }
    return false;
}
