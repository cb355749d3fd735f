// Frame window: an optional border and title bar around a client area filled with
// the client colour; children sit in the client area.
#include "mxkitprivate.h"

using namespace mxkit;

// Creates top-level windows on the desktop and paints their border, title bar and client area.
// Border and title settings also decide where ClientRect puts the client area, so changing them
// shifts the children without touching their stored positions. Such a change marks the children
// invalid along with the frame, and they are painted after it.
FRAMEWIN_Handle FRAMEWIN_Create(const char* title, MxKitPaintHook paint, int flags,
                                int x, int y, int width, int height)
{
    WM_HWIN h = New(Kind::Frame, 0, x, y, width, height, flags, 0);
    if (Window* w = Get(h)) {
        w->title = title ? title : "";
        w->paint = paint;
        w->border = TheDefaults().frameBorder;
        w->titleVisible = true;
        w->clientColor = TheDefaults().frameClient;
    }
    return h;
}

void FRAMEWIN_SetTitleVis(FRAMEWIN_Handle h, int visible)
{
    Window* w = Get(h, Kind::Frame);
    if (!w || w->titleVisible == (visible != 0)) return;
    w->titleVisible = visible != 0;
    WM_InvalidateWindow(h);
}

void FRAMEWIN_SetBorderSize(FRAMEWIN_Handle h, int size)
{
    Window* w = Get(h, Kind::Frame);
    if (!w || size < 0 || w->border == size) return;
    w->border = size;
    WM_InvalidateWindow(h);
}

void FRAMEWIN_SetClientColor(FRAMEWIN_Handle h, GUI_COLOR color)
{
    Window* w = Get(h, Kind::Frame);
    if (!w || w->clientColor == color) return;
    w->clientColor = color;
    WM_InvalidateWindow(h);
}

// A negative default becomes 0, whereas FRAMEWIN_SetBorderSize ignores a negative size.
void FRAMEWIN_SetDefaultBorderSize(int size) { TheDefaults().frameBorder = size < 0 ? 0 : size; }
void FRAMEWIN_SetDefaultClientColor(GUI_COLOR color) { TheDefaults().frameClient = color; }

namespace mxkit {

void PaintFrame(WM_HWIN h, Window& w)
{
    const GUI_RECT outer = ScreenRect(h);
    const GUI_RECT client = ClientRect(h);
    const int black = ColorIndex(GUI_BLACK), white = ColorIndex(GUI_WHITE);
    // Each pass draws a one-dot ring further in: a border of 2 takes the outer edge and the ring
    // just inside it.
    for (int b = 0; b < w.border; ++b)
        Frame({outer.x0 + b, outer.y0 + b, outer.x1 - b, outer.y1 - b}, black);
    if (w.titleVisible) {
        // The bar ends right above the client area. ClientRect reserves the font height plus 2, so
        // it is 10 lines high and the 8-line text has one line free above and below.
        GUI_RECT bar = {outer.x0 + w.border, outer.y0 + w.border, outer.x1 - w.border, client.y0 - 1};
        Fill(bar, black);
        Text(GUI_Font6x8, w.title, {bar.x0 + 1, bar.y0, bar.x1, bar.y1}, GUI_TA_LEFT | GUI_TA_VCENTER,
             white, black);
    }
    Fill(client, ColorIndex(w.clientColor));
}

} // namespace mxkit
