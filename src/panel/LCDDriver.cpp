// The frame buffer and its cursor path. Only writes through the cursor
// (BSP_LCD_WriteData, used by the bitmap hook) mark the buffer as changed; single
// pixels wait for the next such write.
#include "LCD_GUI.h"

#include <cstring>

uint16_t pLcdBuffer[LCD_XSIZE * LCD_YSIZE];
std::atomic<int> nLcdBufferChanged{0};
int nCurX = 0, nCurY = 0;

namespace {

inline bool Inside(int x, int y) { return x >= 0 && x < LCD_XSIZE && y >= 0 && y < LCD_YSIZE; }

} // namespace

void BSP_LCD_Init()
{
    std::memset(pLcdBuffer, 0, sizeof pLcdBuffer);
    nCurX = nCurY = 0;
}

void BSP_LCD_SetCursor(int x, int y)
{
    nCurX = x;
    nCurY = y;
}

void BSP_LCD_WriteRAM_Prepare() {}
void BSP_LCD_ReadRAM_Prepare() {}

void BSP_LCD_WriteData(uint16_t value)
{
    // The refresh thread reads the buffer while this one draws, by design: relaxed.
    if (Inside(nCurX, nCurY)) __atomic_store_n(&pLcdBuffer[nCurY * LCD_XSIZE + nCurX], value, __ATOMIC_RELAXED);
    if (++nCurX >= LCD_XSIZE) {
        nCurX = 0;
        if (++nCurY >= LCD_YSIZE) nCurY = 0;
    }
    nLcdBufferChanged.store(1, std::memory_order_release);
}

uint16_t BSP_LCD_ReadData()
{
    return Inside(nCurX, nCurY) ? pLcdBuffer[nCurY * LCD_XSIZE + nCurX] : 0;
}

void BSP_LCD_SetPixel(int x, int y, uint16_t value)
{
    if (Inside(x, y)) __atomic_store_n(&pLcdBuffer[y * LCD_XSIZE + x], value, __ATOMIC_RELAXED);
}

uint16_t BSP_LCD_GetPixel(int x, int y)
{
    return Inside(x, y) ? pLcdBuffer[y * LCD_XSIZE + x] : 0;
}
