#pragma once
// The panel's window and widget kit: frame windows, buttons and edit fields on a
// 128 x 64 one-bit screen, redrawn by WM_Exec where something changed. It draws only
// through the LCD_L0_ hooks (mxkitdriver.h) and is called from one thread only.

#include <cstdint>

using GUI_COLOR = uint32_t;  // 0xRRGGBB; the screen shows black or white
constexpr GUI_COLOR GUI_BLACK = 0x000000;
constexpr GUI_COLOR GUI_WHITE = 0xFFFFFF;

using WM_HWIN = int16_t;  // 0 = no window
using FRAMEWIN_Handle = WM_HWIN;
using BUTTON_Handle = WM_HWIN;
using EDIT_Handle = WM_HWIN;

// Window creation flags.
constexpr int WM_CF_SHOW = 2;
constexpr int WM_CF_ACTIVATE = 32;

// Text alignment: horizontal in the low two bits, vertical in the next two.
constexpr int GUI_TA_LEFT = 0;
constexpr int GUI_TA_RIGHT = 1;
constexpr int GUI_TA_HCENTER = 2;
constexpr int GUI_TA_HORIZONTAL = 3;
constexpr int GUI_TA_TOP = 0;
constexpr int GUI_TA_BOTTOM = 8;
constexpr int GUI_TA_VCENTER = 12;
constexpr int GUI_TA_VERTICAL = 12;

// Draw modes the driver hooks look at.
constexpr int GUI_DM_NORMAL = 0;
constexpr int GUI_DM_XOR = 1;
constexpr int GUI_DM_TRANS = 2;

struct GUI_RECT {
    int x0, y0, x1, y1;  // inclusive
};

struct GUI_LOGPALETTE {
    int numEntries;
    const GUI_COLOR* colors;
};

struct GUI_BITMAP {
    int xSize, ySize;
    int bytesPerLine;
    int bitsPerPixel;  // 1, 2, 4 or 8
    const uint8_t* data;
    const GUI_LOGPALETTE* palette;  // null: the values are colour indices
};

// A fixed-pitch font: glyphs for the characters first..last, one byte per glyph
// line, most significant bit leftmost.
struct GUI_FONT {
    int width, height;
    int first, last;
    const uint8_t* glyphs;  // (last - first + 1) * height bytes
};
extern const GUI_FONT GUI_Font6x8;

// Widget look.
enum class WIDGET_Effect { None, Simple };
constexpr WIDGET_Effect WIDGET_Effect_None = WIDGET_Effect::None;
constexpr WIDGET_Effect WIDGET_Effect_Simple = WIDGET_Effect::Simple;

constexpr int BUTTON_CI_UNPRESSED = 0;
constexpr int BUTTON_CI_PRESSED = 1;
constexpr int BUTTON_BI_UNPRESSED = 0;

// Called when a window is painted, after the kit drew the window itself.
using MxKitPaintHook = void (*)(WM_HWIN);

// --- set-up and drawing context
void GUI_Init();
void GUI_SetBkColor(GUI_COLOR color);
void GUI_SetColor(GUI_COLOR color);
void GUI_Clear();  // the whole screen in the background colour
int GUI_SetDrawMode(int mode);  // returns the previous mode
int GUI_GetDrawMode();
int LCD_GetColorIndex();  // foreground
int LCD_GetBkColorIndex();

// --- defaults for widgets created afterwards
void WIDGET_SetDefaultEffect_None();
void BUTTON_SetDefaultBkColor(GUI_COLOR color, int state);
void BUTTON_SetDefaultTextColor(GUI_COLOR color, int state);
void FRAMEWIN_SetDefaultBorderSize(int size);
void FRAMEWIN_SetDefaultClientColor(GUI_COLOR color);

// --- window manager
// Redraws every window that changed, each only where no window raised later covers
// it. Returns 1 when it drew something, 0 when nothing had changed.
int WM_Exec();
void WM_BringToTop(WM_HWIN window);
WM_HWIN WM_GetDialogItem(WM_HWIN window, int id);
void WM_SetFocus(WM_HWIN window);
WM_HWIN WM_GetFocussedWindow();
void WM_InvalidateWindow(WM_HWIN window);
int WM_GetId(WM_HWIN window);
// Screen rectangle of a window (its client area for a frame window).
GUI_RECT WM_GetWindowRect(WM_HWIN window);

// --- frame windows
FRAMEWIN_Handle FRAMEWIN_Create(const char* title, MxKitPaintHook paint, int flags,
                                int x, int y, int width, int height);
void FRAMEWIN_SetTitleVis(FRAMEWIN_Handle window, int visible);
void FRAMEWIN_SetBorderSize(FRAMEWIN_Handle window, int size);
void FRAMEWIN_SetClientColor(FRAMEWIN_Handle window, GUI_COLOR color);

// --- widgets (positions relative to the parent's client area)
void WIDGET_SetEffect(WM_HWIN widget, WIDGET_Effect effect);

BUTTON_Handle BUTTON_CreateEx(int x, int y, int width, int height, WM_HWIN parent,
                              int flags, int extraFlags, int id);
void BUTTON_SetText(BUTTON_Handle button, const char* text);
void BUTTON_GetText(BUTTON_Handle button, char* buffer, int size);
void BUTTON_SetFont(BUTTON_Handle button, const GUI_FONT* font);
void BUTTON_SetTextAlign(BUTTON_Handle button, int align);
void BUTTON_SetPressed(BUTTON_Handle button, int pressed);
int BUTTON_IsPressed(BUTTON_Handle button);
void BUTTON_SetBitmap(BUTTON_Handle button, int index, const GUI_BITMAP* bitmap);

EDIT_Handle EDIT_CreateEx(int x, int y, int width, int height, WM_HWIN parent,
                          int flags, int extraFlags, int id, int maxLen);
void EDIT_SetFont(EDIT_Handle edit, const GUI_FONT* font);
void EDIT_SetTextAlign(EDIT_Handle edit, int align);
void EDIT_SetInsertMode(EDIT_Handle edit, int on);
void EDIT_SetText(EDIT_Handle edit, const char* text);
void EDIT_GetText(EDIT_Handle edit, char* buffer, int size);
void EDIT_SetCursorAtChar(EDIT_Handle edit, int pos);
int EDIT_GetCursorCharPos(EDIT_Handle edit);

// A key press (pressed = 1) for the window with the focus. An edit field types a
// printable character at its cursor (overwriting in overwrite mode) and moves the
// cursor on; other windows and other keys ignore it.
void GUI_SendKeyMsg(int key, int pressed);
