// Drawing primitives of the painters. Everything goes through LCD_L0_DrawBitmap,
// clipped to the rectangles of the context: fills as one repeated line, text glyph by
// glyph. Writing through the bitmap hook is what marks the frame buffer as changed,
// so a repaint that only clears an area still reaches the display.
#include "mxkitdriver.h"
#include "mxkitprivate.h"

#include <cstring>

namespace mxkit {

// Turns fills, frames, text and pictures into calls of the bitmap hook, one call for each clip
// rectangle the shape meets. The clip list in the shared context must be set before drawing:
// PaintTree fills it for each window and empties it afterwards, and with an empty list nothing is
// drawn. Text narrows the list for its own glyphs and then puts it back.
int ColorIndex(GUI_COLOR color) { return int(LCD_L0_Color2Index(color)); }

void Fill(const GUI_RECT& r, int index)
{
    static uint8_t line[128];
    std::memset(line, index & 0xFF, sizeof line);
    for (const GUI_RECT& c : TheContext().clip) {
        GUI_RECT i;
        if (!Intersect(r, c, &i)) continue;
        // Zero bytes per line makes the hook repeat this one line for the whole height. Its 128
        // entries suffice because the clip rectangles lie within the 128-dot screen.
        LCD_L0_DrawBitmap(i.x0, i.y0, i.x1 - i.x0 + 1, i.y1 - i.y0 + 1, 8, 0, line, 0, nullptr);
    }
}

void Frame(const GUI_RECT& r, int index)
{
    Fill({r.x0, r.y0, r.x1, r.y0}, index);
    Fill({r.x0, r.y1, r.x1, r.y1}, index);
    Fill({r.x0, r.y0, r.x0, r.y1}, index);
    Fill({r.x1, r.y0, r.x1, r.y1}, index);
}

void Glyph(const GUI_FONT& font, int x, int y, char c, int fgIndex, int bkIndex)
{
    static const uint8_t kBlank[16] = {};
    const int code = (unsigned char)c;
    // The blank cell has 16 lines, which covers fonts up to 16 dots high.
    const uint8_t* rows = code >= font.first && code <= font.last
        ? font.glyphs + (code - font.first) * font.height : kBlank;
    const LCD_PIXELINDEX trans[2] = {LCD_PIXELINDEX(bkIndex), LCD_PIXELINDEX(fgIndex)};
    const GUI_RECT cell = {x, y, x + font.width - 1, y + font.height - 1};
    for (const GUI_RECT& clip : TheContext().clip) {
        GUI_RECT i;
        if (!Intersect(cell, clip, &i)) continue;
        // A cell cut at the top skips whole glyph bytes, one per line; a cut on the left is passed
        // on as a pixel offset. A cell at x = 10 clipped from x = 12 starts 2 pixels into each
        // byte.
        LCD_L0_DrawBitmap(i.x0, i.y0, i.x1 - i.x0 + 1, i.y1 - i.y0 + 1, 1, 1,
                          rows + (i.y0 - y), i.x0 - x, trans);
    }
}

void Text(const GUI_FONT& font, const std::string& text, const GUI_RECT& r, int align,
          int fgIndex, int bkIndex, int* x0, int* y0)
{
    const int width = int(text.size()) * font.width;
    int x = r.x0, y = r.y0;
    // Three 6-dot characters are 18 dots wide: in 10..49 they start at 32 when right-aligned and
    // at 10 + (40 - 18) / 2 = 21 when centred.
    switch (align & GUI_TA_HORIZONTAL) {
    case GUI_TA_RIGHT: x = r.x1 + 1 - width; break;
    case GUI_TA_HCENTER: x = r.x0 + (r.x1 - r.x0 + 1 - width) / 2; break;
    default: break;
    }
    switch (align & GUI_TA_VERTICAL) {
    case GUI_TA_BOTTOM: y = r.y1 + 1 - font.height; break;
    case GUI_TA_VCENTER: y = r.y0 + (r.y1 - r.y0 + 1 - font.height) / 2; break;
    default: break;
    }
    // The start is reported even for empty text, since PaintEdit places its cursor from it.
    if (x0) *x0 = x;
    if (y0) *y0 = y;
    // Only the part inside r is drawn.
    std::vector<GUI_RECT> clip = TheContext().clip;
    std::vector<GUI_RECT> inside;
    for (const GUI_RECT& c : clip) {
        GUI_RECT i;
        if (Intersect(c, r, &i)) inside.push_back(i);
    }
    // Glyph reads the clip list from the context, so the narrowed list is swapped in for the loop
    // and the saved one swapped back after it.
    TheContext().clip.swap(inside);
    for (size_t k = 0; k < text.size(); ++k)
        Glyph(font, x + int(k) * font.width, y, text[k], fgIndex, bkIndex);
    TheContext().clip.swap(clip);
}

void Bitmap(const GUI_BITMAP& b, int x, int y)
{
    if (!b.data || (b.bitsPerPixel != 1 && b.bitsPerPixel != 2 && b.bitsPerPixel != 4 &&
                    b.bitsPerPixel != 8))
        return;
    LCD_PIXELINDEX trans[256];
    const int colours = 1 << b.bitsPerPixel;
    for (int i = 0; i < colours; ++i) {
        // Pixel values past the end of the palette become black instead of reading beyond its
        // colours.
        GUI_COLOR c = b.palette && i < b.palette->numEntries ? b.palette->colors[i] : GUI_BLACK;
        trans[i] = LCD_PIXELINDEX(b.palette ? ColorIndex(c) : i);
    }
    const GUI_RECT area = {x, y, x + b.xSize - 1, y + b.ySize - 1};
    for (const GUI_RECT& clip : TheContext().clip) {
        GUI_RECT i;
        if (!Intersect(area, clip, &i)) continue;
        LCD_L0_DrawBitmap(i.x0, i.y0, i.x1 - i.x0 + 1, i.y1 - i.y0 + 1, b.bitsPerPixel,
                          b.bytesPerLine, b.data + (i.y0 - y) * b.bytesPerLine, i.x0 - x, trans);
    }
}

} // namespace mxkit
