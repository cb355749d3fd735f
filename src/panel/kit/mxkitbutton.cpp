// Button: background and text in the colours of its state (unpressed, pressed), an
// optional picture for the unpressed state, a one-dot frame with the simple effect.
#include "mxkitprivate.h"

#include <cstring>

using namespace mxkit;

// Creates buttons in the window table and keeps the state that PaintButton later draws. Colour and
// effect defaults are copied at creation, so changing them affects only buttons made afterwards.
// The setters that take a handle ignore one that is not a button, return early when the value is
// already set, and otherwise mark the window invalid; the drawing itself waits for the next
// WM_Exec.
BUTTON_Handle BUTTON_CreateEx(int x, int y, int width, int height, WM_HWIN parent,
                              int flags, int /*extraFlags*/, int id)
{
    WM_HWIN h = New(Kind::Button, parent, x, y, width, height, flags, id);
    if (Window* w = Get(h)) {
        const Defaults& d = TheDefaults();
        w->effect = d.effect;
        for (int s = 0; s < 2; ++s) w->bk[s] = d.buttonBk[s], w->fg[s] = d.buttonFg[s];
    }
    return h;
}

void BUTTON_SetText(BUTTON_Handle h, const char* text)
{
    Window* w = Get(h, Kind::Button);
    if (!w) return;
    if (!text) text = "";
    if (w->text == text) return;
    w->text = text;
    WM_InvalidateWindow(h);
}

void BUTTON_GetText(BUTTON_Handle h, char* buffer, int size)
{
    Window* w = Get(h, Kind::Button);
    if (!buffer || size <= 0) return;
    std::string t = w ? w->text : std::string();
    // Leaves room for the terminating zero: with size 4, "START" comes back as "STA". A handle
    // that is not a button gives an empty string.
    if (int(t.size()) > size - 1) t.resize(size_t(size - 1));
    std::memcpy(buffer, t.c_str(), t.size() + 1);
}

void BUTTON_SetFont(BUTTON_Handle h, const GUI_FONT* font)
{
    Window* w = Get(h, Kind::Button);
    // A null font is refused because PaintButton dereferences the pointer. Only the pointer is
    // kept, so the font must outlive its use here.
    if (!w || !font || w->font == font) return;
    w->font = font;
    WM_InvalidateWindow(h);
}

void BUTTON_SetTextAlign(BUTTON_Handle h, int align)
{
    Window* w = Get(h, Kind::Button);
    if (!w || w->align == align) return;
    w->align = align;
    WM_InvalidateWindow(h);
}

void BUTTON_SetPressed(BUTTON_Handle h, int pressed)
{
    Window* w = Get(h, Kind::Button);
    if (!w || w->pressed == (pressed != 0)) return;
    w->pressed = pressed != 0;
    WM_InvalidateWindow(h);
}

int BUTTON_IsPressed(BUTTON_Handle h)
{
    Window* w = Get(h, Kind::Button);
    return w && w->pressed ? 1 : 0;
}

void BUTTON_SetBitmap(BUTTON_Handle h, int index, const GUI_BITMAP* bitmap)
{
    Window* w = Get(h, Kind::Button);
    if (!w || index != BUTTON_BI_UNPRESSED || w->bitmap == bitmap) return;
    w->bitmap = bitmap;
    WM_InvalidateWindow(h);
}

void BUTTON_SetDefaultBkColor(GUI_COLOR color, int state)
{
    if (state == 0 || state == 1) TheDefaults().buttonBk[state] = color;
}

void BUTTON_SetDefaultTextColor(GUI_COLOR color, int state)
{
    if (state == 0 || state == 1) TheDefaults().buttonFg[state] = color;
}

namespace mxkit {

void PaintButton(WM_HWIN h, Window& w)
{
    const int s = w.pressed ? 1 : 0;
    const int bk = ColorIndex(w.bk[s]), fg = ColorIndex(w.fg[s]);
    GUI_RECT r = ScreenRect(h);
    Fill(r, bk);
    // The picture goes on after the fill, which would otherwise erase it, and is centred on the
    // whole button, frame included.
    if (w.bitmap && !w.pressed)
        Bitmap(*w.bitmap, r.x0 + (w.w - w.bitmap->xSize) / 2, r.y0 + (w.h - w.bitmap->ySize) / 2);
    if (w.effect == WIDGET_Effect::Simple) {
        Frame(r, ColorIndex(GUI_BLACK));
        r = {r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1};
    }
    // Text is placed in the part of the button its page shows: a button reaching past
    // the page's edge keeps its text whole where room allows.
    GUI_RECT seen;
    // With the page ending at x = 126, a framed button at 100..139 has 101..126 left for text.
    // Three 6-dot characters centred there start at 105 and fit; centred in 101..138 they would
    // start at 111 and lose their end.
    if (!w.text.empty() && Intersect(r, ClientRect(w.parent), &seen) && Intersect(seen, {0, 0, 127, 63}, &seen))
        Text(*w.font, w.text, seen, w.align, fg, bk);
}

} // namespace mxkit
