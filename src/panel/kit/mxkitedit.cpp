// Edit field: one line of at most maxLen characters with a cursor; the cursor is shown,
// as its character cell drawn inverted, while the field has the focus.
#include "mxkitprivate.h"

#include <cstring>

using namespace mxkit;

// Creates single-line edit fields and keeps their text, cursor and typing mode in the window
// table, where GUI_SendKeyMsg changes them on key presses. The cursor stays between 0 and the text
// length, the latter meaning behind the last character, and the text never grows past maxLen.
// Changes that show mark the field invalid, and PaintEdit draws them on the next WM_Exec.
EDIT_Handle EDIT_CreateEx(int x, int y, int width, int height, WM_HWIN parent,
                          int flags, int /*extraFlags*/, int id, int maxLen)
{
    WM_HWIN h = New(Kind::Edit, parent, x, y, width, height, flags, id);
    if (Window* w = Get(h)) {
        w->effect = TheDefaults().effect;
        w->maxLen = maxLen < 0 ? 0 : maxLen;
        w->align = GUI_TA_LEFT | GUI_TA_VCENTER;
    }
    return h;
}

void EDIT_SetFont(EDIT_Handle h, const GUI_FONT* font)
{
    Window* w = Get(h, Kind::Edit);
    if (!w || !font || w->font == font) return;
    w->font = font;
    WM_InvalidateWindow(h);
}

void EDIT_SetTextAlign(EDIT_Handle h, int align)
{
    Window* w = Get(h, Kind::Edit);
    if (!w || w->align == align) return;
    w->align = align;
    WM_InvalidateWindow(h);
}

void EDIT_SetInsertMode(EDIT_Handle h, int on)
{
    // No repaint is needed: the mode only affects how GUI_SendKeyMsg treats the next key.
    if (Window* w = Get(h, Kind::Edit)) w->insert = on != 0;
}

void EDIT_SetText(EDIT_Handle h, const char* text)
{
    Window* w = Get(h, Kind::Edit);
    if (!w) return;
    std::string t = text ? text : "";
    if (int(t.size()) > w->maxLen) t.resize(size_t(w->maxLen));
    // The cursor keeps its place unless the new text is too short for it: at 3, setting "12" moves
    // it to 2.
    if (w->cursor > int(t.size())) w->cursor = int(t.size());
    if (w->text == t) return;
    w->text = t;
    WM_InvalidateWindow(h);
}

void EDIT_GetText(EDIT_Handle h, char* buffer, int size)
{
    Window* w = Get(h, Kind::Edit);
    if (!buffer || size <= 0) return;
    std::string t = w ? w->text : std::string();
    if (int(t.size()) > size - 1) t.resize(size_t(size - 1));
    std::memcpy(buffer, t.c_str(), t.size() + 1);
}

void EDIT_SetCursorAtChar(EDIT_Handle h, int pos)
{
    Window* w = Get(h, Kind::Edit);
    if (!w) return;
    if (pos < 0) pos = 0;
    if (pos > int(w->text.size())) pos = int(w->text.size());
    if (w->cursor == pos) return;
    w->cursor = pos;
    // Without the focus no cursor is drawn, so moving it changes nothing on the screen.
    if (Focus() == h) WM_InvalidateWindow(h);
}

int EDIT_GetCursorCharPos(EDIT_Handle h)
{
    Window* w = Get(h, Kind::Edit);
    return w ? w->cursor : 0;
}

namespace mxkit {

void PaintEdit(WM_HWIN h, Window& w)
{
    const int bk = ColorIndex(GUI_WHITE), fg = ColorIndex(GUI_BLACK);
    GUI_RECT r = ScreenRect(h);
    Fill(r, bk);
    if (w.effect == WIDGET_Effect::Simple) {
        Frame(r, fg);
        r = {r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1};
    }
    int x = r.x0, y = r.y0;
    // Text reports where the first character landed, so the cursor follows the alignment.
    Text(*w.font, w.text, r, w.align, fg, bk, &x, &y);
    if (Focus() != h) return;
    // Behind the last character there is nothing to invert, so a space gives a solid cell.
    const char c = w.cursor < int(w.text.size()) ? w.text[size_t(w.cursor)] : ' ';
    std::vector<GUI_RECT> clip = TheContext().clip;
    std::vector<GUI_RECT> inside;
    for (const GUI_RECT& k : clip) {
        GUI_RECT i;
        if (Intersect(k, r, &i)) inside.push_back(i);
    }
    // Keeps the cursor cell off the frame, for instance when the text fills the field and the
    // cursor stands behind it.
    TheContext().clip.swap(inside);
    // Swapping the two colours inverts the cell. With text starting at x = 21 and a 6-dot font,
    // cursor 2 is drawn at 33.
    Glyph(*w.font, x + w.cursor * w.font->width, y, c, bk, fg);
    TheContext().clip.swap(clip);
}

} // namespace mxkit
