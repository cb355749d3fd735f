#pragma once
// What the kit needs from the panel: the frame-buffer hooks it draws through and the
// time base. Colour indices are one bit: 0 black (dot on), 1 white (dot off).

#include "mxkit.h"

using LCD_PIXELINDEX = uint16_t;
using LCD_PIXELINDEX_FUNC = GUI_COLOR (*)(int index);

void LCD_L0_SetPixelIndex(int x, int y, int index);
unsigned LCD_L0_GetPixelIndex(int x, int y);
void LCD_L0_XorPixel(int x, int y);
void LCD_L0_DrawHLine(int x0, int y, int x1);
void LCD_L0_DrawVLine(int x, int y0, int y1);
void LCD_L0_FillRect(int x0, int y0, int x1, int y1);
// xSize x ySize pixels of bitsPerPixel bits from data, bytesPerLine apart (0: every
// line repeats the first), the first pixel diff pixels into the first byte. Indices
// go through trans when given. Draw modes: GUI_DM_XOR (one bit per pixel, a set bit
// inverts the target) and GUI_DM_TRANS (index 0 leaves the target alone).
void LCD_L0_DrawBitmap(int x0, int y0, int xSize, int ySize, int bitsPerPixel,
                       int bytesPerLine, const uint8_t* data, int diff,
                       const LCD_PIXELINDEX* trans);
void LCD_L0_GetRect(GUI_RECT* rect);
int LCD_L0_Init();
unsigned LCD_L0_Color2Index(GUI_COLOR color);
GUI_COLOR LCD_L0_Index2Color(int index);
unsigned LCD_L0_GetIndexMask();
LCD_PIXELINDEX_FUNC LCD_L0_GetpfIndex2Color();
void LCD_L0_SetOrg(int x, int y);
void LCD_L0_On();
void LCD_L0_Off();
void LCD_L0_SetLUTEntry(uint8_t pos, GUI_COLOR color);
void* LCD_L0_GetDevFunc(int index);

// Operating-system hooks.
void GUI_X_Init();
void GUI_X_ExecIdle();
int GUI_X_GetTime();
void GUI_X_Delay(int ms);
void GUI_X_Log(const char* text);
void GUI_X_Warn(const char* text);
void GUI_X_ErrorOut(const char* text);
int GUI_VNC_X_StartServer(int display, int server);

// Touch hooks (the panel has none; fixed values).
void GUI_TOUCH_X_ActivateX();
void GUI_TOUCH_X_ActivateY();
int GUI_TOUCH_X_MeasureX();
int GUI_TOUCH_X_MeasureY();
