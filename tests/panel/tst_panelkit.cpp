// The window kit drawing into the frame buffer: raise order and overlap, pressed
// buttons inverted, text alignment, clipping at window edges, the overwrite edit
// field with its cursor, redrawing only what changed, and the panel's pages.
#include "mxlcdpicture.h"
#include "panel/LCD_GUI.h"
#include "panel/kit/mxkit.h"

#include <QtTest>

namespace {

// A clean white screen with frame windows that have no border or title.
void FreshScreen()
{
    GUI_Init();
    GUI_SetBkColor(GUI_WHITE);
    GUI_SetColor(GUI_BLACK);
    GUI_Clear();
    WIDGET_SetDefaultEffect_None();
    // Index 0 is the unpressed state and 1 the pressed one. A pressed button is therefore light
    // text on black, and its background counts as dots on.
    BUTTON_SetDefaultBkColor(GUI_WHITE, 0);
    BUTTON_SetDefaultTextColor(GUI_BLACK, 0);
    BUTTON_SetDefaultBkColor(GUI_BLACK, 1);
    BUTTON_SetDefaultTextColor(GUI_WHITE, 1);
    FRAMEWIN_SetDefaultBorderSize(0);
}

FRAMEWIN_Handle Frame(int x, int y, int w, int h, GUI_COLOR client)
{
    FRAMEWIN_Handle f = FRAMEWIN_Create("", nullptr, 34, x, y, w, h);
    FRAMEWIN_SetTitleVis(f, 0);
    // With no title and no border the client area fills the frame, so a child's position counts
    // from the frame's own corner.
    FRAMEWIN_SetClientColor(f, client);
    return f;
}

// Reads the frame buffer, not the windows, so a widget change shows here only after WM_Exec has
// drawn it.
MxLcdPicture Screen() { return MxLcdPicture::FromFrameBuffer(); }

// QFAIL returns from the function it stands in, so this macro belongs directly in a test slot. In
// a helper it would end only the helper and the test would go on. The first failure is thus the
// one whose picture is kept.
#define VERIFY_PICTURE(cond, name)                                                         \
    do {                                                                                   \
        if (!(cond)) QFAIL(qPrintable("picture left in " + MxLcdKeep(Screen(), name))); \
    } while (0)

} // namespace

// The slots share the kit's global state and one frame buffer. Each therefore sets up its own
// screen first, with FreshScreen or, for the panel's pages, with GUI_Task.
class TestPanelKit : public QObject {
    Q_OBJECT

private slots:
    void raiseOrder()
    {
        FreshScreen();
        FRAMEWIN_Handle a = Frame(10, 10, 40, 30, GUI_BLACK);  // 10..49 x 10..39
        FRAMEWIN_Handle b = Frame(30, 20, 40, 30, GUI_WHITE);  // 30..69 x 20..49
        // On the screen the label covers 50..67 x 30..39, just right of a's last column 49, so
        // raising a never hides it. A letter centred in it has (18 - 6) / 2 = 6 and (10 - 8) / 2 =
        // 1 dots before it, which gives (56, 31).
        BUTTON_Handle label = BUTTON_CreateEx(20, 10, 18, 10, b, 2, 0, 7);
        BUTTON_SetText(label, "B");
        WM_Exec();
        // b was made last: it covers a where they overlap.
        VERIFY_PICTURE(Screen().CountOn(30, 20, 49, 39) == 0, "raise-b");
        // The part of a left of b is still solid black: 20 columns by 30 rows.
        VERIFY_PICTURE(Screen().CountOn(10, 10, 29, 39) == 20 * 30, "raise-b");
        VERIFY_PICTURE(Screen().TextAt(56, 31, "B"), "raise-b");

        WM_BringToTop(a);
        WM_Exec();
        VERIFY_PICTURE(Screen().CountOn(10, 10, 49, 39) == 40 * 30, "raise-a");
        VERIFY_PICTURE(Screen().TextAt(56, 31, "B"), "raise-a");

        // A change in the lower window shows only outside the upper one.
        BUTTON_SetText(label, "C");
        BUTTON_SetPressed(label, 1);
        // With the label pressed as well, b's visible strip of 20 x 30 dots is black except around
        // the letter. Taking its 6 x 8 cell out of the count leaves 600 - 48 = 552.
        FRAMEWIN_SetClientColor(b, GUI_BLACK);
        WM_Exec();
        VERIFY_PICTURE(Screen().CountOn(10, 10, 49, 39) == 40 * 30, "raise-a-change");
        VERIFY_PICTURE(Screen().TextAt(56, 31, "C", true), "raise-a-change");
        // Outside the glyph cell, b's visible part is black now.
        VERIFY_PICTURE(Screen().CountOn(50, 20, 69, 49) - Screen().CountOn(56, 31, 61, 38) == 20 * 30 - 6 * 8,
                       "raise-a-change");

        // Nothing in b changes here. The text and colour set while it was partly covered must come
        // out when it is raised.
        WM_BringToTop(b);
        WM_Exec();
        VERIFY_PICTURE(Screen().CountOn(10, 10, 29, 39) == 20 * 30, "raise-b-again");
        VERIFY_PICTURE(Screen().TextAt(56, 31, "C", true), "raise-b-again");
        // An id is looked up within one parent: 7 is found in b, while a has no such child and
        // gives 0.
        QCOMPARE(WM_GetDialogItem(b, 7), label);
        QCOMPARE(WM_GetDialogItem(a, 7), WM_HWIN(0));
    }

    void pressedInverted()
    {
        FreshScreen();
        FRAMEWIN_Handle f = Frame(0, 0, 128, 64, GUI_WHITE);
        // Five characters take 30 of the 32 dots across and 8 of the 10 down, so the text starts
        // one dot in, at (34, 13).
        BUTTON_Handle b = BUTTON_CreateEx(33, 12, 32, 10, f, 2, 0, 2001);
        BUTTON_SetText(b, "05>03");
        WM_Exec();
        VERIFY_PICTURE(Screen().TextAt(34, 13, "05>03"), "unpressed");
        // Equal counts mean that the one-dot rim around the text is empty, so an unpressed button
        // has no border.
        VERIFY_PICTURE(Screen().CountOn(33, 12, 64, 21) == Screen().CountOn(34, 13, 63, 20), "unpressed");
        BUTTON_SetPressed(b, 1);
        WM_Exec();
        VERIFY_PICTURE(Screen().TextAt(34, 13, "05>03", true), "pressed");
        // The rows above and below the text are black over the full width, so the whole button is
        // inverted and not just its glyph cells.
        for (int x = 33; x <= 64; ++x) VERIFY_PICTURE(Screen().Dot(x, 12) && Screen().Dot(x, 21), "pressed");
        VERIFY_PICTURE(Screen().CountOn(0, 0, 127, 11) == 0, "pressed");
        QCOMPARE(BUTTON_IsPressed(b), 1);
    }

    void textAlign_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("align");
        // dx and dy are the distances from the button's corner to the text, half the spare room
        // where it is centred. Alignment 14 centres both ways, 12 keeps the text left and centres
        // it vertically.
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::newRow("view cell, centred") << 32 << 10 << "05>03" << 14 << 1 << 1;
        QTest::newRow("switch cell, centred") << 16 << 10 << "01" << 14 << 2 << 1;
        // Odd room rounds down: 17 - 6 = 11 gives 5, and 11 - 8 = 3 gives 1.
        QTest::newRow("odd room, centred") << 17 << 11 << "7" << 14 << 5 << 1;
        QTest::newRow("setup label, left") << 32 << 8 << "I P1:" << 12 << 0 << 0;
        QTest::newRow("tall, left, centred vertically") << 40 << 14 << "AB" << 12 << 0 << 3;
    }

    void textAlign()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, text);
        QFETCH(int, align);
        QFETCH(int, dx);
        QFETCH(int, dy);
        FreshScreen();
        FRAMEWIN_Handle f = Frame(0, 12, 128, 52, GUI_WHITE);
        BUTTON_Handle b = BUTTON_CreateEx(10, 5, width, height, f, 2, 0, 2000);
        BUTTON_SetTextAlign(b, align);
        BUTTON_SetText(b, text.toLatin1().constData());
        WM_Exec();
        // The page starts at y = 12 and the button at (10, 5) on it, so the button's corner is
        // (10, 17) on the screen.
        VERIFY_PICTURE(Screen().TextAt(10 + dx, 17 + dy, text.toLatin1().constData()), "align");
        const int textDots = Screen().CountOn(10 + dx, 17 + dy, 10 + dx + 6 * text.size() - 1, 17 + dy + 7);
        // If the whole screen has no more dots than the text's rectangle, nothing was drawn
        // anywhere else.
        VERIFY_PICTURE(Screen().CountOn(0, 0, 127, 63) == textDots, "align");
    }

    void clipping()
    {
        FreshScreen();
        // A pressed (black) button reaching past its page, and a page reaching past
        // the screen's right edge.
        FRAMEWIN_Handle f = Frame(0, 0, 20, 10, GUI_WHITE);
        // The button would cover x = 10..39, but its page ends at 19.
        BUTTON_Handle b = BUTTON_CreateEx(10, 0, 30, 10, f, 2, 0, 1);
        BUTTON_SetTextAlign(b, 12);
        BUTTON_SetText(b, "ABCDEFGH");
        BUTTON_SetPressed(b, 1);
        // This page would cover x = 120..139, but the screen ends at 127.
        FRAMEWIN_Handle edge = Frame(120, 20, 20, 10, GUI_BLACK);
        BUTTON_Handle e = BUTTON_CreateEx(0, 0, 20, 10, edge, 2, 0, 1);
        BUTTON_SetText(e, "XYZW");
        WM_Exec();
        VERIFY_PICTURE(Screen().CountOn(20, 0, 119, 63) == 0, "clip");
        VERIFY_PICTURE(Screen().CountOn(0, 0, 9, 9) == 0, "clip");
        VERIFY_PICTURE(Screen().TextAt(10, 1, "A", true), "clip");
        // The A fills x = 10..15, which leaves four columns for the B. Fewer than 40 dots on means
        // that part of the B was drawn in light dots.
        VERIFY_PICTURE(Screen().CountOn(16, 0, 19, 9) < 4 * 10, "clip");  // "B" cut at x = 19
        // The buffer is stored row by row, so an unclipped dot at x = 128 in row 20 would land at
        // x = 0 in row 21.
        VERIFY_PICTURE(Screen().CountOn(0, 21, 0, 31) == 0, "clip");  // nothing wrapped round
        VERIFY_PICTURE(Screen().CountOn(120, 20, 127, 29) > 0, "clip");
        VERIFY_PICTURE(Screen().CountOn(0, 30, 127, 63) == 0, "clip");
    }

    void editOverwrite_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("insert");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("cursorAfter");
        // Cursor positions count from 0, so 4 is the first digit of 168. Typing replaces it and
        // moves the cursor on by one.
        QTest::newRow("overwrite a digit") << "192.168.000.080" << false << 4 << "7" << "192.768.000.080" << 5;
        QTest::newRow("overwrite the last") << "192.168.000.080" << false << 14 << "5" << "192.168.000.085" << 15;
        // The field is made for 15 characters, so at position 15 there is nothing to overwrite and
        // no room to append.
        QTest::newRow("full field takes no more") << "192.168.000.080" << false << 15 << "9" << "192.168.000.080" << 15;
        // Position 2 is the end of the text but below the limit, so overwrite mode adds characters
        // there.
        QTest::newRow("overwrite appends at the end") << "12" << false << 2 << "34" << "1234" << 4;
        QTest::newRow("insert mode inserts") << "ab" << true << 1 << "x" << "axb" << 2;
        QTest::newRow("not printable ignored") << "ab" << false << 0 << "\n" << "ab" << 0;
    }

    void editOverwrite()
    {
        QFETCH(QString, text);
        QFETCH(bool, insert);
        QFETCH(int, cursor);
        QFETCH(QString, keys);
        QFETCH(QString, result);
        QFETCH(int, cursorAfter);
        FreshScreen();
        FRAMEWIN_Handle f = Frame(0, 12, 128, 52, GUI_WHITE);
        // On the screen the field starts at (32, 14). Its 96 dots hold 16 cells: 15 characters and
        // one more for a cursor standing after the last.
        EDIT_Handle e = EDIT_CreateEx(32, 2, 96, 8, f, 2, 0, 3000, 15);
        EDIT_SetTextAlign(e, 12);
        EDIT_SetInsertMode(e, insert ? 1 : 0);
        EDIT_SetText(e, text.toLatin1().constData());
        EDIT_SetCursorAtChar(e, cursor);
        // Key messages go to the window with the focus, so this has to come before the keys are
        // sent.
        WM_SetFocus(e);
        for (QChar k : keys) GUI_SendKeyMsg(k.toLatin1(), 1);
        char got[256];
        EDIT_GetText(e, got, 256);
        QCOMPARE(QString(got), result);
        QCOMPARE(EDIT_GetCursorCharPos(e), cursorAfter);

        WM_Exec();
        // The cursor is its character cell drawn inverted; the rest reads normally.
        const QByteArray r = result.toLatin1();
        // After the last character the cursor has no letter under it and shows as an inverted
        // space.
        const QByteArray cell = cursorAfter < r.size() ? r.mid(cursorAfter, 1) : QByteArray(" ");
        VERIFY_PICTURE(Screen().TextAt(32, 14, r.left(cursorAfter).constData()), "edit");
        VERIFY_PICTURE(Screen().TextAt(32 + 6 * cursorAfter, 14, cell.constData(), true), "edit");
        VERIFY_PICTURE(Screen().TextAt(32 + 6 * (cursorAfter + 1), 14, r.mid(cursorAfter + 1).constData()), "edit");

        // Taking the focus away must also restore the cell that was inverted, so the full text is
        // matched again in normal colours.
        WM_SetFocus(f);  // no focus, no cursor
        WM_Exec();
        VERIFY_PICTURE(Screen().TextAt(32, 14, r.constData()), "edit-unfocused");
        const int textDots = Screen().CountOn(32, 14, 32 + 6 * r.size() - 1, 21);
        VERIFY_PICTURE(Screen().CountOn(0, 0, 127, 63) == textDots, "edit-unfocused");
    }

    void redrawsOnlyChanges()
    {
        FreshScreen();
        FRAMEWIN_Handle low = Frame(0, 12, 128, 52, GUI_WHITE);
        // Made last and of the same size, so it hides low completely.
        FRAMEWIN_Handle top = Frame(0, 12, 128, 52, GUI_WHITE);
        BUTTON_Handle hidden = BUTTON_CreateEx(0, 0, 32, 10, low, 2, 0, 2000);
        BUTTON_Handle shown = BUTTON_CreateEx(0, 0, 32, 10, top, 2, 0, 2000);
        // WM_Exec returns 1 when it drew something and 0 when nothing was waiting, so the second
        // call shows that the first left nothing over.
        QCOMPARE(WM_Exec(), 1);
        QCOMPARE(WM_Exec(), 0);

        // Cleared after the first drawing, so from here on the flag reports only what the
        // following steps draw.
        nLcdBufferChanged = 0;
        // Setting the text and state a button already has must not cause a redraw.
        BUTTON_SetText(shown, "");  // as it was
        BUTTON_SetPressed(shown, 0);
        QCOMPARE(WM_Exec(), 0);
        BUTTON_SetText(hidden, "01>01");  // behind the top page: nothing to draw
        QCOMPARE(WM_Exec(), 0);
        QCOMPARE(nLcdBufferChanged.load(), 0);
        VERIFY_PICTURE(Screen().CountOn(0, 0, 127, 63) == 0, "hidden");

        BUTTON_SetText(shown, "02>01");
        QCOMPARE(WM_Exec(), 1);
        QCOMPARE(nLcdBufferChanged.load(), 1);
        VERIFY_PICTURE(Screen().TextAt(1, 13, "02>01"), "shown");

        // Clearing a text is drawn through the cursor path too, so it reaches the LCD.
        nLcdBufferChanged = 0;
        BUTTON_SetText(shown, "");
        QCOMPARE(WM_Exec(), 1);
        QCOMPARE(nLcdBufferChanged.load(), 1);
        VERIFY_PICTURE(Screen().CountOn(0, 0, 127, 63) == 0, "cleared");
    }

    // The panel's windows as the pages build them (the start picture stays 2 s).
    void panelPages()
    {
        // This builds the windows behind hWin, so it must run before the handles are used below.
        GUI_Task();
        const std::string golden = MxLcdGolden("after-gui-task");
        // A missing golden file gives an empty string, which never equals the 64 lines of a
        // picture, so the test fails rather than passes.
        VERIFY_PICTURE(Screen().Text() == golden, "after-gui-task");
        VERIFY_PICTURE(Screen().CountOn(1, 1, 46, 10) == 46 * 10, "after-gui-task");  // left button inverted

        // Second row of the switch page starts at x = 1, y = 12 on the page.
        WM_BringToTop(hWin[2]);
        BUTTON_SetText(WM_GetDialogItem(hWin[2], 2008), "09");
        BUTTON_SetPressed(WM_GetDialogItem(hWin[2], 2009), 1);
        BUTTON_SetText(WM_GetDialogItem(hWin[2], 2009), "10");
        WM_Exec();
        // The page lies 12 dots down the screen and the row 12 dots down the page. Centring adds 2
        // across and 1 down, which gives (3, 25). The next button is 16 dots further right, so its
        // text is at (19, 25).
        VERIFY_PICTURE(Screen().TextAt(1 + 2, 12 + 12 + 1, "09"), "switch-page");
        VERIFY_PICTURE(Screen().TextAt(17 + 2, 12 + 12 + 1, "10", true), "switch-page");

        // The fourth setup row starts at y = 28, not 26.
        WM_BringToTop(hWin[4]);
        // The six address fields have ids 3000 to 3005. The last check of this test asks for 3006
        // and must get 0.
        for (int r = 0; r < 6; ++r) EDIT_SetText(WM_GetDialogItem(hWin[4], 3000 + r), "192.168.000.080");
        WM_Exec();
        VERIFY_PICTURE(Screen().TextAt(0, 12 + 28, "I P2:"), "setup-page");
        VERIFY_PICTURE(Screen().TextAt(32, 12 + 28, "192.168.000.080"), "setup-page");
        VERIFY_PICTURE(Screen().TextAt(0, 12 + 18, "G W1:"), "setup-page");
        // The third row's text covers 18..25 on the page and the fourth starts at 28, so rows 26
        // and 27 must stay empty.
        VERIFY_PICTURE(Screen().CountOn(0, 12 + 26, 127, 12 + 27) == 0, "setup-page");
        QCOMPARE(WM_GetDialogItem(hWin[4], 3006), WM_HWIN(0));
    }
};

QTEST_GUILESS_MAIN(TestPanelKit)
#include "tst_panelkit.moc"
