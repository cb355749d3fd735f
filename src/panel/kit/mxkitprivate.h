#pragma once
// Inside of the kit: the window table, the drawing context and the painters.
#include "mxkit.h"

#include <string>
#include <vector>

namespace mxkit {

enum class Kind { Free, Desktop, Frame, Button, Edit };

constexpr int kMaxWindows = 192;
constexpr WM_HWIN kDesktop = 1;

struct Window {
    Kind kind = Kind::Free;
    WM_HWIN parent = 0;
    int id = 0;
    int flags = 0;
    int x = 0, y = 0, w = 0, h = 0;  // relative to the parent's client area
    bool invalid = false;
    std::vector<WM_HWIN> children;   // bottom to top
    MxKitPaintHook paint = nullptr;

    // frame window
    std::string title;
    int border = 0;
    bool titleVisible = false;
    GUI_COLOR clientColor = GUI_WHITE;

    // widgets
    WIDGET_Effect effect = WIDGET_Effect::None;
    const GUI_FONT* font = &GUI_Font6x8;
    int align = GUI_TA_HCENTER | GUI_TA_VCENTER;
    std::string text;

    // button
    bool pressed = false;
    GUI_COLOR bk[2] = {GUI_WHITE, GUI_BLACK};
    GUI_COLOR fg[2] = {GUI_BLACK, GUI_WHITE};
    const GUI_BITMAP* bitmap = nullptr;

    // edit field
    int maxLen = 0;
    bool insert = true;
    int cursor = 0;
};

// Defaults for windows created next.
struct Defaults {
    WIDGET_Effect effect = WIDGET_Effect::Simple;
    GUI_COLOR buttonBk[2] = {GUI_WHITE, GUI_BLACK};
    GUI_COLOR buttonFg[2] = {GUI_BLACK, GUI_WHITE};
    int frameBorder = 1;
    GUI_COLOR frameClient = GUI_WHITE;
};

// The drawing context: colours, mode, and while painting the screen rectangles the
// painted window may touch.
struct Context {
    GUI_COLOR bk = GUI_BLACK;
    GUI_COLOR fg = GUI_WHITE;
    int drawMode = GUI_DM_NORMAL;
    std::vector<GUI_RECT> clip;
};

Window* Get(WM_HWIN h);
Window* Get(WM_HWIN h, Kind kind);
WM_HWIN New(Kind kind, WM_HWIN parent, int x, int y, int w, int h, int flags, int id);
Defaults& TheDefaults();
Context& TheContext();
WM_HWIN Focus();

// Screen rectangle of a window and of its client area.
GUI_RECT ScreenRect(WM_HWIN h);
GUI_RECT ClientRect(WM_HWIN h);

// Painters of the window kinds (screen coordinates, clipped by the context).
void PaintFrame(WM_HWIN h, Window& w);
void PaintButton(WM_HWIN h, Window& w);
void PaintEdit(WM_HWIN h, Window& w);

// Drawing primitives; they draw through the bitmap hook so that every painted
// rectangle, frame and text marks the frame buffer as changed.
void Fill(const GUI_RECT& r, int index);
void Frame(const GUI_RECT& r, int index);
// One glyph cell at (x, y); characters outside the font draw as a blank cell.
void Glyph(const GUI_FONT& font, int x, int y, char c, int fgIndex, int bkIndex);
// Text placed in r by align.
void Text(const GUI_FONT& font, const std::string& text, const GUI_RECT& r, int align,
          int fgIndex, int bkIndex, int* x0 = nullptr, int* y0 = nullptr);
void Bitmap(const GUI_BITMAP& bitmap, int x, int y);
int ColorIndex(GUI_COLOR color);

bool Intersect(const GUI_RECT& a, const GUI_RECT& b, GUI_RECT* out);

} // namespace mxkit
