// The window manager: a fixed table of windows, the raise order, focus, and WM_Exec
// painting the windows marked invalid, each clipped to where nothing raised later
// covers it.
#include "mxkitdriver.h"
#include "mxkitprivate.h"

#include <algorithm>

namespace mxkit {
namespace {

// Keeps all windows in one table indexed by handle, with slot 0 meaning no window and slot 1 the
// desktop at the root of the tree. GUI_Init must run first, because New needs the desktop as a
// parent. Setters change a window and mark it and its descendants invalid; WM_Exec then walks the
// tree from the desktop, computes the visible parts of each marked window into the shared context
// and calls its painter. Painting parents before children, and siblings from bottom to top,
// matches the order of the children lists.
Window g_windows[kMaxWindows];
Defaults g_defaults;
Context g_context;
WM_HWIN g_focus = 0;
// Lets WM_Exec return at once when nothing was marked since its last run.
bool g_anyInvalid = false;

const GUI_RECT kScreen = {0, 0, 127, 63};

// a minus b as up to four rectangles appended to out.
void Subtract(const GUI_RECT& a, const GUI_RECT& b, std::vector<GUI_RECT>& out)
{
    GUI_RECT i;
    if (!Intersect(a, b, &i)) {
        out.push_back(a);
        return;
    }
    // The upper and lower pieces take the full width, the side pieces only the height of the
    // overlap, so no two pieces overlap. Taking 3..5 x 4..6 out of 0..9 x 0..9 leaves 0..9 x 0..3,
    // 0..9 x 7..9, 0..2 x 4..6 and 6..9 x 4..6.
    if (a.y0 < i.y0) out.push_back({a.x0, a.y0, a.x1, i.y0 - 1});
    if (i.y1 < a.y1) out.push_back({a.x0, i.y1 + 1, a.x1, a.y1});
    if (a.x0 < i.x0) out.push_back({a.x0, i.y0, i.x0 - 1, i.y1});
    if (i.x1 < a.x1) out.push_back({i.x1 + 1, i.y0, a.x1, i.y1});
}

bool Shown(WM_HWIN h)
{
    // One ancestor without the show flag hides everything below it. The walk ends at the desktop,
    // whose parent is 0.
    for (Window* w = Get(h); w; w = Get(w->parent))
        if (w->kind != Kind::Desktop && !(w->flags & WM_CF_SHOW)) return false;
    return true;
}

// Screen parts of h that its ancestors show and no window above it covers.
std::vector<GUI_RECT> Visible(WM_HWIN h)
{
    std::vector<GUI_RECT> rects;
    GUI_RECT r = ScreenRect(h);
    for (WM_HWIN a = Get(h)->parent; a; a = Get(a)->parent)
        if (!Intersect(r, a == kDesktop ? kScreen : ClientRect(a), &r)) return rects;
    if (!Intersect(r, kScreen, &r)) return rects;
    rects.push_back(r);
    // Siblings later in the list lie on top. The check repeats for each ancestor, since a window
    // raised above the parent also covers its children. A window's own children are not
    // subtracted.
    for (WM_HWIN a = h; a != kDesktop && a; a = Get(a)->parent) {
        const std::vector<WM_HWIN>& sib = Get(Get(a)->parent)->children;
        auto it = std::find(sib.begin(), sib.end(), a);
        for (++it; it != sib.end(); ++it) {
            if (!(Get(*it)->flags & WM_CF_SHOW)) continue;
            std::vector<GUI_RECT> next;
            for (const GUI_RECT& v : rects) Subtract(v, ScreenRect(*it), next);
            rects.swap(next);
            if (rects.empty()) return rects;
        }
    }
    return rects;
}

void MarkInvalid(WM_HWIN h)
{
    Window* w = Get(h);
    if (!w) return;
    w->invalid = true;
    g_anyInvalid = true;
    // Painting a window fills its area and wipes out its children, so they must be redrawn with
    // it.
    for (WM_HWIN c : w->children) MarkInvalid(c);
}

bool PaintTree(WM_HWIN h)
{
    Window& w = *Get(h);
    bool drew = false;
    if (w.invalid) {
        // Cleared before painting, so a paint hook that invalidates the window again keeps its
        // mark for the next WM_Exec. A hidden window loses its mark undrawn.
        w.invalid = false;
        if (Shown(h) && w.kind != Kind::Desktop) {
            g_context.clip = Visible(h);
            if (!g_context.clip.empty()) {
                drew = true;
                if (w.kind == Kind::Frame) PaintFrame(h, w);
                else if (w.kind == Kind::Button) PaintButton(h, w);
                else if (w.kind == Kind::Edit) PaintEdit(h, w);
                // The hook runs while the clip list is still set, so the kit's primitives stay
                // within the visible parts.
                if (w.paint) w.paint(h);
            }
            g_context.clip.clear();
        }
    }
    // The children list may not change while painting; copy for safety.
    const std::vector<WM_HWIN> children = w.children;
    // The |= form calls PaintTree for every child, even once something was drawn; a
    // short-circuiting || would skip the rest.
    for (WM_HWIN c : children) drew |= PaintTree(c);
    return drew;
}

} // namespace

Window* Get(WM_HWIN h)
{
    // Zero, out-of-range handles and free slots all give null. The table never moves, so a pointer
    // from here stays in place while other windows are created.
    if (h <= 0 || h >= kMaxWindows || g_windows[h].kind == Kind::Free) return nullptr;
    return &g_windows[h];
}

Window* Get(WM_HWIN h, Kind kind)
{
    Window* w = Get(h);
    return w && w->kind == kind ? w : nullptr;
}

// Takes the first free slot and puts the window on top of its siblings. Returns 0 when the parent
// does not exist or all 190 slots after the desktop are taken.
WM_HWIN New(Kind kind, WM_HWIN parent, int x, int y, int w, int h, int flags, int id)
{
    Window* p = Get(parent ? parent : kDesktop);
    if (!p) return 0;
    for (WM_HWIN i = kDesktop + 1; i < kMaxWindows; ++i) {
        if (g_windows[i].kind != Kind::Free) continue;
        // Clears whatever an earlier window left in the slot.
        g_windows[i] = Window();
        Window& n = g_windows[i];
        n.kind = kind;
        n.parent = parent ? parent : kDesktop;
        n.x = x, n.y = y, n.w = w < 0 ? 0 : w, n.h = h < 0 ? 0 : h;
        n.flags = flags;
        n.id = id;
        p->children.push_back(i);
        MarkInvalid(i);
        return i;
    }
    return 0;
}

Defaults& TheDefaults() { return g_defaults; }
Context& TheContext() { return g_context; }
WM_HWIN Focus() { return g_focus; }

GUI_RECT ScreenRect(WM_HWIN h)
{
    const Window* w = Get(h);
    if (!w || w->kind == Kind::Desktop) return kScreen;
    GUI_RECT p = ClientRect(w->parent);
    // A frame at (10, 5) of 60 x 40 with border 1 and a title has the client area 11..68 x 16..43,
    // so a 20 x 10 child at (2, 3) covers 13..32 x 19..28. A width of 0 puts the right edge left
    // of the left one, which Intersect treats as empty.
    return {p.x0 + w->x, p.y0 + w->y, p.x0 + w->x + w->w - 1, p.y0 + w->y + w->h - 1};
}

GUI_RECT ClientRect(WM_HWIN h)
{
    const Window* w = Get(h);
    if (!w || w->kind == Kind::Desktop) return kScreen;
    GUI_RECT r = ScreenRect(h);
    if (w->kind != Kind::Frame) return r;
    r.x0 += w->border, r.y0 += w->border, r.x1 -= w->border, r.y1 -= w->border;
    if (w->titleVisible) r.y0 += GUI_Font6x8.height + 2;
    return r;
}

bool Intersect(const GUI_RECT& a, const GUI_RECT& b, GUI_RECT* out)
{
    // Built in a local first, so out may be the same object as a or b, as in Visible. When nothing
    // overlaps, out is left untouched.
    GUI_RECT r = {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    if (r.x0 > r.x1 || r.y0 > r.y1) return false;
    *out = r;
    return true;
}

} // namespace mxkit

using namespace mxkit;

void GUI_Init()
{
    // All earlier handles become invalid, and defaults return to their initial values, so set
    // defaults after this call.
    for (Window& w : g_windows) w = Window();
    g_defaults = Defaults();
    g_context = Context();
    g_focus = 0;
    g_windows[kDesktop].kind = Kind::Desktop;
    g_windows[kDesktop].flags = WM_CF_SHOW;
    g_anyInvalid = false;
    GUI_X_Init();
    LCD_L0_Init();
}

void GUI_SetBkColor(GUI_COLOR color) { g_context.bk = color; }
void GUI_SetColor(GUI_COLOR color) { g_context.fg = color; }

int GUI_SetDrawMode(int mode)
{
    int old = g_context.drawMode;
    g_context.drawMode = mode;
    return old;
}

int GUI_GetDrawMode() { return g_context.drawMode; }
int LCD_GetColorIndex() { return ColorIndex(g_context.fg); }
int LCD_GetBkColorIndex() { return ColorIndex(g_context.bk); }

void GUI_Clear()
{
    GUI_COLOR fg = g_context.fg;
    int mode = g_context.drawMode;
    // The fill hook takes no colour argument, so the background colour stands in as the foreground
    // for the call. No window is marked invalid here, so erased windows stay blank until something
    // invalidates them.
    g_context.fg = g_context.bk;
    g_context.drawMode = GUI_DM_NORMAL;
    GUI_RECT r;
    LCD_L0_GetRect(&r);
    LCD_L0_FillRect(r.x0, r.y0, r.x1, r.y1);
    g_context.fg = fg;
    g_context.drawMode = mode;
}

int WM_Exec()
{
    if (!g_anyInvalid) return 0;
    // Reset before painting so that marks set by paint hooks are not lost.
    g_anyInvalid = false;
    return PaintTree(kDesktop) ? 1 : 0;
}

void WM_BringToTop(WM_HWIN h)
{
    Window* w = Get(h);
    if (!w || w->kind == Kind::Desktop) return;
    std::vector<WM_HWIN>& sib = Get(w->parent)->children;
    if (!sib.empty() && sib.back() == h) return;  // already seen wherever it overlaps
    sib.erase(std::remove(sib.begin(), sib.end(), h), sib.end());
    sib.push_back(h);
    // Only the raised window needs painting: its siblings can lose visible area but gain none.
    MarkInvalid(h);
}

WM_HWIN WM_GetDialogItem(WM_HWIN window, int id)
{
    Window* w = Get(window);
    if (!w) return 0;
    // Direct children are checked before deeper levels, so with duplicate ids the nearer window
    // wins.
    for (WM_HWIN c : w->children)
        if (Get(c)->id == id) return c;
    for (WM_HWIN c : w->children)
        if (WM_HWIN found = WM_GetDialogItem(c, id)) return found;
    return 0;
}

void WM_SetFocus(WM_HWIN window)
{
    // Zero removes the focus; an unknown handle leaves it where it was.
    if (window != 0 && !Get(window)) return;
    if (window == g_focus) return;
    // Only edit fields show the focus (their cursor).
    if (Get(g_focus, Kind::Edit)) MarkInvalid(g_focus);
    if (Get(window, Kind::Edit)) MarkInvalid(window);
    g_focus = window;
}

WM_HWIN WM_GetFocussedWindow() { return g_focus; }

void WM_InvalidateWindow(WM_HWIN window) { MarkInvalid(window); }

int WM_GetId(WM_HWIN window)
{
    Window* w = Get(window);
    return w ? w->id : 0;
}

GUI_RECT WM_GetWindowRect(WM_HWIN window) { return ClientRect(window); }

void WIDGET_SetDefaultEffect_None() { g_defaults.effect = WIDGET_Effect::None; }

void WIDGET_SetEffect(WM_HWIN widget, WIDGET_Effect effect)
{
    Window* w = Get(widget);
    if (!w || w->effect == effect) return;
    w->effect = effect;
    MarkInvalid(widget);
}

void GUI_SendKeyMsg(int key, int pressed)
{
    Window* w = Get(g_focus, Kind::Edit);
    if (!w || !pressed || key < 0x20 || key > 0x7E) return;
    const int len = int(w->text.size());
    // At the end of the text, overwrite mode appends too. With maxLen 3, typing 9 over "123" at
    // cursor 2 gives "129" and cursor 3; the next key finds the field full and is dropped.
    if (w->insert || w->cursor >= len) {
        if (len >= w->maxLen) return;
        w->text.insert(size_t(w->cursor), 1, char(key));
    } else {
        w->text[size_t(w->cursor)] = char(key);
    }
    if (w->cursor < w->maxLen) ++w->cursor;
    MarkInvalid(g_focus);
}
