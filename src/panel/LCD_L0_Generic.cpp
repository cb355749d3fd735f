// The kit's driver hooks on the frame buffer: one bit per pixel as colour index,
// lines and fills by single pixels, bitmaps through the cursor path.
#include "LCD_GUI.h"
#include "kit/mxkitdriver.h"

// Carries out the kit's drawing on the frame buffer, where index 0 is black and 1 is white. Lines
// and fills go pixel by pixel through the bounds-checked pixel calls and leave the changed flag
// alone. Bitmaps go through the cursor, whose writes set that flag and so get the picture sent.
void LCD_L0_SetPixelIndex(int x, int y, int index) { BSP_LCD_SetPixel(x, y, uint16_t(index)); }

unsigned LCD_L0_GetPixelIndex(int x, int y) { return BSP_LCD_GetPixel(x, y) & 0xFFu; }

void LCD_L0_XorPixel(int x, int y)
{
    // Swaps 0 and 1, which relies on the buffer holding no other index.
    LCD_L0_SetPixelIndex(x, y, int(1 - LCD_L0_GetPixelIndex(x, y)));
}

void LCD_L0_DrawHLine(int x0, int y, int x1)
{
    // XOR mode flips what is there and ignores the current colour. Both ends are included, and x0
    // beyond x1 draws nothing.
    if (GUI_GetDrawMode() & GUI_DM_XOR) {
        for (int x = x0; x <= x1; ++x) LCD_L0_XorPixel(x, y);
        return;
    }
    const int index = LCD_GetColorIndex();
    for (int x = x0; x <= x1; ++x) LCD_L0_SetPixelIndex(x, y, index);
}

void LCD_L0_DrawVLine(int x, int y0, int y1)
{
    if (GUI_GetDrawMode() & GUI_DM_XOR) {
        for (int y = y0; y <= y1; ++y) LCD_L0_XorPixel(x, y);
        return;
    }
    const int index = LCD_GetColorIndex();
    for (int y = y0; y <= y1; ++y) LCD_L0_SetPixelIndex(x, y, index);
}

void LCD_L0_FillRect(int x0, int y0, int x1, int y1)
{
    for (int y = y0; y <= y1; ++y) LCD_L0_DrawHLine(x0, y, x1);
}

void LCD_L0_DrawBitmap(int x0, int y0, int xSize, int ySize, int bitsPerPixel,
                       int bytesPerLine, const uint8_t* data, int diff,
                       const LCD_PIXELINDEX* trans)
{
    if (!data || xSize <= 0 || ySize <= 0) return;
    // These depths divide 8, so a pixel never straddles two bytes.
    if (bitsPerPixel != 1 && bitsPerPixel != 2 && bitsPerPixel != 4 && bitsPerPixel != 8) return;
    const int dm = GUI_GetDrawMode();
    // XOR applies to one-bit bitmaps only; deeper ones are written as plain indices.
    const bool xorMode = (dm & GUI_DM_XOR) && bitsPerPixel == 1;
    const bool transparent = (dm & GUI_DM_TRANS) != 0;
    const unsigned mask = (1u << bitsPerPixel) - 1;
    for (int row = 0; row < ySize; ++row) {
        const uint8_t* line = data + row * bytesPerLine;
        bool placed = false;  // the cursor stands on the next pixel
        for (int col = 0; col < xSize; ++col) {
            // The leftmost pixel sits in the highest bits. With 2 bits per pixel, diff 1 and col
            // 2, bit is 6: byte 0, shift 0. The next pixel has bit 8: byte 1, shift 6.
            const int bit = (diff + col) * bitsPerPixel;
            const unsigned raw = (line[bit >> 3] >> (8 - bitsPerPixel - (bit & 7))) & mask;
            const int x = x0 + col, y = y0 + row;
            // The test is on the raw value, before trans is applied. A skipped pixel does not move
            // the cursor, so the next drawn one must place it again.
            if ((xorMode || transparent) && raw == 0) {
                placed = false;
                continue;
            }
            if (!placed) BSP_LCD_SetCursor(x, y);
            if (xorMode) {
                BSP_LCD_WriteData(uint16_t(1 - LCD_L0_GetPixelIndex(x, y)));
            } else {
                BSP_LCD_WriteData(trans ? trans[raw] : uint16_t(raw));
            }
            placed = true;
        }
    }
}

void LCD_L0_GetRect(GUI_RECT* rect)
{
    if (rect) *rect = {0, 0, LCD_XSIZE - 1, LCD_YSIZE - 1};
}

int LCD_L0_Init()
{
    BSP_LCD_Init();
    return 0;
}

unsigned LCD_L0_Color2Index(GUI_COLOR color)
{
    const unsigned r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    // White from a channel sum of 384 up: 0x808080 gives 384 and is white, 0x7F7F7F gives 381 and
    // is black.
    return r + g + b >= 3 * 128 ? 1u : 0u;
}

GUI_COLOR LCD_L0_Index2Color(int index) { return (index & 1) ? GUI_WHITE : GUI_BLACK; }
unsigned LCD_L0_GetIndexMask() { return 1u; }
LCD_PIXELINDEX_FUNC LCD_L0_GetpfIndex2Color() { return LCD_L0_Index2Color; }
void LCD_L0_SetOrg(int, int) {}
void LCD_L0_On() {}
void LCD_L0_Off() {}
void LCD_L0_SetLUTEntry(uint8_t, GUI_COLOR) {}
void* LCD_L0_GetDevFunc(int) { return nullptr; }
