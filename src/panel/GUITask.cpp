// The panel's six windows, made once: the start picture, the menu bar across the top
// twelve lines, and the four work pages below it.
#include "LCD_GUI.h"
#include "kit/mxkit.h"
#include "kit/mxkitdriver.h"

// All six are zero until GUI_Task has made the pages.
int16_t hWin[6];

namespace {

constexpr int kCreateFlags = 34;  // shown, activated
constexpr int kWidgetFlags = 2;   // shown
constexpr int kAlignCentre = 14;
constexpr int kAlignLeft = 12;

// Only the first two entries are given, as the picture holds just the indexes 0 and 1; the other
// 254 are zero.
const GUI_COLOR kStartPalette[256] = {GUI_BLACK, GUI_WHITE};
const GUI_LOGPALETTE kStartLogPalette = {256, kStartPalette};

// With title bar and border gone, the client area fills the page and child coordinates count from
// the page's own corner.
FRAMEWIN_Handle Page(int x, int y, int w, int h, GUI_COLOR client)
{
    FRAMEWIN_Handle page = FRAMEWIN_Create("", nullptr, kCreateFlags, x, y, w, h);
    FRAMEWIN_SetTitleVis(page, 0);
    FRAMEWIN_SetBorderSize(page, 0);
    FRAMEWIN_SetClientColor(page, client);
    return page;
}

BUTTON_Handle Button(FRAMEWIN_Handle page, int x, int y, int w, int h, int id, WIDGET_Effect effect, int align)
{
    BUTTON_Handle b = BUTTON_CreateEx(x, y, w, h, page, kWidgetFlags, 0, id);
    WIDGET_SetEffect(b, effect);
    BUTTON_SetFont(b, &GUI_Font6x8);
    BUTTON_SetTextAlign(b, align);
    return b;
}

// Twenty buttons of 32 x 10 in five rows of four: the listing of the view and scene pages.
int16_t ListingPageCreate()
{
    FRAMEWIN_Handle page = Page(0, 12, 128, 52, GUI_WHITE);
    // Button 5 lands at x 33, y 12 with id 2005. The fifth row starts at 42 and ends at 52,
    // exactly the page height.
    for (int i = 0; i < 20; ++i)
        Button(page, (i % 4) * 33, (i / 4) * 10 + 2, 32, 10, 2000 + i, WIDGET_Effect_None, kAlignCentre);
    return page;
}

} // namespace

// Refers to acbmp_startup without copying it. At 8 bits a dot, the bytes per line equal the width.
GUI_BITMAP bmbmp_startup = {LCD_XSIZE, LCD_YSIZE, LCD_XSIZE, 8, acbmp_startup, &kStartLogPalette};

int16_t StartPageCreate()
{
    FRAMEWIN_Handle page = Page(0, 0, 128, 64, GUI_WHITE);
    BUTTON_Handle b = Button(page, 0, 0, 128, 64, 0, WIDGET_Effect_None, kAlignCentre);
    BUTTON_SetBitmap(b, 0, &bmbmp_startup);
    return page;
}

int16_t MenuPageCreate()
{
    FRAMEWIN_Handle page = Page(0, 0, 128, 12, GUI_BLACK);
    BUTTON_Handle name = Button(page, 0, 0, 48, 12, 1000, WIDGET_Effect_Simple, kAlignCentre);
    Button(page, 48, 0, 80, 12, 1001, WIDGET_Effect_Simple, kAlignCentre);
    // Starts out pressed, which the default colours set in GUI_Task show as white on black.
    BUTTON_SetPressed(name, 1);
    return page;
}

// Both pages use the ids 2000 to 2019, so a button is only identified by its page and id together.
int16_t ViewPageCreate() { return ListingPageCreate(); }
int16_t ScenePageCreate() { return ListingPageCreate(); }

int16_t SwitchPageCreate()
{
    FRAMEWIN_Handle page = Page(0, 12, 128, 52, GUI_WHITE);
    // Eight columns of 16 dots: button 10 lands at x 33, y 12 with id 2010.
    for (int i = 0; i < 40; ++i)
        Button(page, (i % 8) * 16 + 1, (i / 8) * 10 + 2, 16, 10, 2000 + i, WIDGET_Effect_None, kAlignCentre);
    return page;
}

int16_t SetupPageCreate()
{
    static const char* const kLabels[6] = {"I P1:", "MSK1:", "G W1:", "I P2:", "MSK2:", "G W2:"};
    // Rows are 8 dots apart within a group, with 2 extra before the fourth, which sets the second
    // address group apart.
    static const int kRowY[6] = {2, 10, 18, 28, 36, 44};
    FRAMEWIN_Handle page = Page(0, 12, 128, 52, GUI_WHITE);
    for (int r = 0; r < 6; ++r) {
        BUTTON_Handle label = Button(page, 0, kRowY[r], 32, 8, 2000 + r, WIDGET_Effect_None, kAlignLeft);
        BUTTON_SetText(label, kLabels[r]);
        // Fifteen characters hold the longest dotted address, 255.255.255.255. Field 3000 + r
        // belongs to label 2000 + r.
        EDIT_Handle edit = EDIT_CreateEx(32, kRowY[r], 96, 8, page, kWidgetFlags, 0, 3000 + r, 15);
        WIDGET_SetEffect(edit, WIDGET_Effect_None);
        EDIT_SetFont(edit, &GUI_Font6x8);
        EDIT_SetTextAlign(edit, kAlignLeft);
        EDIT_SetInsertMode(edit, 0);
    }
    return page;
}

int GUI_Task()
{
    GUI_Init();
    GUI_SetBkColor(GUI_WHITE);
    GUI_SetColor(GUI_BLACK);
    GUI_Clear();

    // Defaults reach only widgets created afterwards, so they have to be set before the first page
    // is made.
    WIDGET_SetDefaultEffect_None();
    BUTTON_SetDefaultBkColor(GUI_WHITE, BUTTON_CI_UNPRESSED);
    BUTTON_SetDefaultTextColor(GUI_BLACK, BUTTON_CI_UNPRESSED);
    BUTTON_SetDefaultBkColor(GUI_BLACK, BUTTON_CI_PRESSED);
    BUTTON_SetDefaultTextColor(GUI_WHITE, BUTTON_CI_PRESSED);
    FRAMEWIN_SetDefaultBorderSize(0);
    FRAMEWIN_SetDefaultClientColor(GUI_WHITE);

    hWin[0] = StartPageCreate();
    hWin[1] = ViewPageCreate();
    hWin[2] = SwitchPageCreate();
    hWin[3] = ScenePageCreate();
    hWin[4] = SetupPageCreate();
    hWin[5] = MenuPageCreate();

    WM_BringToTop(hWin[0]);
    WM_Exec();
    // The delay below blocks this thread, so the picture is drawn and thread_lcd woken first;
    // otherwise the display could wait for its back-stop.
    LcdRefreshWake();
    GUI_X_Delay(2000);

    WM_BringToTop(hWin[5]);
    WM_BringToTop(hWin[1]);
    return WM_Exec();
}
