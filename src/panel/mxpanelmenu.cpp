// The four work pages of the panel: the display step each pass runs for the visible
// page, and the key actions. Everything here runs on thread_keypad.
#include "mxpanelmenu.h"
#include "LCD_GUI.h"
#include "core/mxaddress.h"
#include "core/qmxcomm.h"
#include "kit/mxkit.h"
#include "platform/mxclock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPanelPorts = 40;  // the keypad has 40 input and 40 output keys
constexpr int kListed = 20;      // buttons of a listing page

// Handles looked up once by MxPanelMenuInit and then used by every display step and key action on
// this page set; they stay 0 until it has run.
struct Widgets {
    BUTTON_Handle name = 0, status = 0;
    BUTTON_Handle view[kListed] = {}, scene[kListed] = {}, outputs[kPanelPorts] = {};
    EDIT_Handle fields[6] = {};
};
Widgets g_w;

// The six address fields of the block, in the order of the setup rows.
char* AddressField(int r)
{
    // The result points into the live configuration, not at a copy, and r must be 0 to 5. Rows 0
    // to 2 are the first interface, rows 3 to 5 the second.
    MxConfig* c = g_mxConfig;
    char* const fields[6] = {c->acEth0Address, c->acEth0Netmask, c->acEth0Gateway,
                             c->acEth1Address, c->acEth1Netmask, c->acEth1Gateway};
    return fields[r];
}

// The cap keeps loops over ports inside outputs[] and the indication buffer, both of which are
// sized by kPanelPorts.
int Ports()
{
    int n = MxPortCount();
    return n > kPanelPorts ? kPanelPorts : n;
}

void Gpio(int line, int level)
{
    // Without a comm object the level change is dropped, so the display steps can still run.
    if (g_mxComm) g_mxComm->MxGpioWrite(line, level);
}

void SendByte(uint8_t b) { MxPanelSend(&b, 1); }

void SetMenu(const char* name, const char* status)
{
    BUTTON_SetText(g_w.name, name);
    BUTTON_SetText(g_w.status, status);
}

void RouteText(const uint8_t* map, int output, int ports, char* out, size_t size)
{
    // Outputs count from 1 here but the map counts from 0. Input value 4 on output 7 gives
    // "05>07"; a value at or above ports counts as no input and gives "  >07".
    const uint16_t in = MxMapGet(map, output - 1);
    if (in < ports) std::snprintf(out, size, "%02d>%02d", in + 1, output);
    else std::snprintf(out, size, "  >%02d", output);
}

// Shows outputs first..first+19 of map on the listing buttons; buttons past the
// last output go blank.
void ShowListing(const BUTTON_Handle* buttons, const uint8_t* map, int first, int ports)
{
    char text[16];
    for (int i = 0; i < kListed; ++i) {
        const int o = first + i;
        // With 32 ports and first = 21, buttons 0 to 11 show outputs 21 to 32 and the last eight
        // go blank.
        if (o <= ports) RouteText(map, o, ports, text, sizeof text);
        else text[0] = '\0';
        BUTTON_SetText(buttons[i], text);
    }
}

// Up to 20 ports: every pass. More: the halves take turns every flipAt passes.
void Listing(MxPanelState& s, const BUTTON_Handle* buttons, const uint8_t* map, int flipAt, bool blankRest)
{
    const int ports = Ports();
    char text[16];
    if (ports <= kListed) {
        for (int o = 1; o <= ports; ++o) {
            RouteText(map, o, ports, text, sizeof text);
            BUTTON_SetText(buttons[o - 1], text);
        }
        // The scene page needs this: MxPanelMenuInit wrote scene numbers on its buttons, and those
        // past the last port would otherwise keep them.
        if (blankRest)
            for (int i = ports; i < kListed; ++i) BUTTON_SetText(buttons[i], "");
        return;
    }
    // Entering a page sets the counter to 1000, above either flipAt, so the first pass draws at
    // once instead of waiting for a full period.
    if (++s.listCounter < flipAt) return;
    ShowListing(buttons, map, s.secondHalf ? kListed + 1 : 1, ports);
    s.secondHalf = !s.secondHalf;
    s.listCounter = 0;
}

// The input indication, then the output indication, in one write: the board sees
// the same bytes, and the switch page sends them every fifth pass.
void SendIndications(const MxPanelState& s)
{
    uint8_t bytes[2 * kPanelPorts];
    const int n = Ports();
    for (int i = 0; i < n; ++i) {
        // The low seven bits carry the key number, the top bit marks it as lit. Inputs are 1 to 40
        // and outputs 51 to 90, so the number never reaches the top bit. With s.input = 2 the
        // third byte is 0x83, and output 0 fed by that input sends 0xB3.
        bytes[i] = uint8_t((i + 1) | (i == s.input ? 0x80 : 0));
        bytes[n + i] = uint8_t((51 + i) | (MxRouteGet(i) == s.input ? 0x80 : 0));
    }
    MxPanelSend(bytes, 2 * n);
}

void DisplayView(MxPanelState& s, bool entering)
{
    if (entering) {
        SendByte(0x00);
        s.listCounter = 1000;
        s.secondHalf = false;
    }
    char status[32];
    std::snprintf(status, sizeof status, "%dx%d", int(MxShared(g_mxConfig->nPort)), int(MxShared(g_mxConfig->nPort)));
    SetMenu("VIEW", status);
    Listing(s, g_w.view, g_mxConfig->anRouteMap, 500, false);
}

void DisplaySwitch(MxPanelState& s, bool entering)
{
    if (entering) {
        SendByte(0x00);
        Gpio(MX_GPIO_PANEL_SWITCH, 1);
        Gpio(MX_GPIO_PANEL_SCENE, 0);
    }
    if (++s.indicationCounter > 4) {
        SendIndications(s);
        s.indicationCounter = 0;
    }
    char status[16];
    std::snprintf(status, sizeof status, "%02d>", s.input + 1);
    SetMenu("SWITCH", status);
    const int ports = Ports();
    // The pressed look is taken from the live route map on each run, so a route changed elsewhere
    // shows up here without a key press.
    for (int o = 0; o < ports; ++o) BUTTON_SetPressed(g_w.outputs[o], MxRouteGet(o) == s.input);
}

void DisplayScene(MxPanelState& s, bool entering)
{
    if (entering) {
        SendByte(0x00);
        Gpio(MX_GPIO_PANEL_SWITCH, 0);
        Gpio(MX_GPIO_PANEL_SCENE, 1);
        s.listCounter = 1000;
        s.secondHalf = false;
    }
    if (++s.indicationCounter > 9) {
        // The scene number goes out with its top bit set, after a zero byte, on every tenth pass.
        // Skipped passes count too, through MxPanelSkipPasses.
        const uint8_t bytes[2] = {0x00, uint8_t(s.scene | 0x80)};
        MxPanelSend(bytes, 2);
        s.indicationCounter = 0;
    }
    char status[32];
    const char* kForm[3] = {"%d", "%d saved", "%d loaded"};
    // The numeric value of sceneStatus picks the format, so kForm must stay in the order of the
    // MxSceneStatus values: none, saved, loaded.
    std::snprintf(status, sizeof status, kForm[int(s.sceneStatus)], s.scene);
    SetMenu("SCENE", status);
    const int scenes = MxSceneCount();
    // Scenes count from 1 and the maps from 0. A scene number outside the range leaves the buttons
    // as they are rather than reading past the maps.
    if (s.scene >= 1 && s.scene <= scenes && s.scene <= MX_SCENE_MAPS)
        Listing(s, g_w.scene, g_mxConfig->anSceneMap[s.scene - 1], 300, true);
}

// Only the pointer is kept, so text must outlive the status time; the callers pass string
// literals. The button is set here as well because keys are handled after the display step, and
// the next WM_Exec would otherwise still draw the old status.
void SetSetupStatus(MxPanelState& s, const char* text)
{
    s.setupStatus = text;
    s.setupStatusUntil = int64_t(MxClockMs()) + kSetupStatusMs;
    BUTTON_SetText(g_w.status, text);
}

void DisplaySetup(MxPanelState& s, bool entering)
{
    if (entering) {
        SendByte(0x00);
        // Ends a status left from an earlier visit, so it does not reappear when the page is
        // opened again.
        s.setupStatusUntil = 0;
    }
    // A key's status stays about 1.5 s: one pass (10 ms) is too short to be seen.
    SetMenu("SETUP", int64_t(MxClockMs()) < s.setupStatusUntil ? s.setupStatus : "");
}

void ChangePage(int& page)
{
    int next = kPageView;
    switch (page) {
    case kPageView: next = kPageSwitch; break;
    case kPageSwitch: next = kPageScene; break;
    // The setup page is part of the cycle only when nKeypad is 1. Otherwise the key alternates
    // between switch and scene, and the view page is not reached again with it.
    case kPageScene: next = MxShared(g_mxConfig->nKeypad) == 1 ? kPageSetup : kPageSwitch; break;
    default: next = kPageView; break;
    }
    WM_BringToTop(hWin[next]);
    // Window 5 holds the page name and status buttons. It is raised after the page because the
    // window raised last covers the others.
    WM_BringToTop(hWin[5]);
    // This is the loop's next page, not s.page. It takes effect at the end of the pass, and the
    // following display step then sees the change as an entry.
    page = next;
}

void KeySwitch(MxPanelState& s, int& page, int k)
{
    const int ports = Ports();
    switch (k) {
    case kKeyAll: g_mxComm->MxCmdOneToAll(uint16_t(s.input)); return;
    case kKeyNone: g_mxComm->MxCmdOneToNone(uint16_t(s.input)); return;
    case kKeyPage: ChangePage(page); return;
    case kKeySave: case kKeyRecall: case kKeyEdit: return;
    default: break;
    }
    // Keys 1 to ports select the input for later output keys: key 5 makes s.input 4.
    if (k <= ports) s.input = k - 1;
    if (k >= kKeyOutputBase + 1 && k <= ports + kKeyOutputBase) {
        const uint16_t o = uint16_t(k - kKeyOutputBase - 1);
        // An output key toggles: an output already fed by the selected input is disconnected, any
        // other is switched over to that input.
        if (MxRouteGet(o) == s.input) g_mxComm->MxCmdOneToOne(MX_ROUTE_NONE, o);
        else g_mxComm->MxCmdOneToOne(uint16_t(s.input), o);
    }
}

void KeyScene(MxPanelState& s, int& page, int k)
{
    const int scenes = MxSceneCount();
    switch (k) {
    // Stepping wraps round at both ends: down from scene 1 goes to the last scene, up from the
    // last goes to scene 1.
    case kKeyAll: s.scene = s.scene <= 1 ? scenes : s.scene - 1; return;
    case kKeyNone: s.scene = s.scene >= scenes ? 1 : s.scene + 1; return;
    case kKeySave:
        g_mxComm->SaveScene(s.scene);
        s.sceneStatus = MxSceneStatus::Saved;
        return;
    case kKeyRecall:
        g_mxComm->LoadScene(s.scene);
        s.sceneStatus = MxSceneStatus::Loaded;
        return;
    case kKeyPage: ChangePage(page); return;
    case kKeyEdit: return;
    default: break;
    }
    // Choosing a scene by number clears the saved or loaded note and makes the listing start again
    // with outputs 1 to 20 on the next display step. MxPanelKey is called with keys of 1 or more,
    // so k needs no lower check.
    if (k <= scenes) {
        s.scene = k;
        s.sceneStatus = MxSceneStatus::None;
        s.secondHalf = false;
        s.listCounter = 1000;
    }
}

// The cursor rests on digits only: every fourth position (the dots, and the place
// behind the fifteen characters) is skipped.
void CursorRight(int& p)
{
    // A position is row * 16 + column. From 2 the step lands on the dot at 3 and goes on to 4;
    // from 14 it passes 15 and reaches 16, the next row. The last digit is 94 (row 5, column 14),
    // where the cursor stops. From -1, no cursor, it moves to 0.
    if (p > 93) return;
    if (++p % 4 == 3) ++p;
}

void CursorLeft(int& p)
{
    // The mirror of CursorRight: 4 goes to 2 and 16 goes to 14. Both 0 and -1 stay as they are.
    if (p <= 0) return;
    if (--p % 4 == 3) --p;
}

// Stores the six fields and saves the settings, or, when a group of a field is
// above 255, stores nothing and returns the cursor position of that group.
int StoreAddresses()
{
    char text[256], stored[6][32];
    for (int r = 0; r < 6; ++r) {
        EDIT_GetText(g_w.fields[r], text, 256);
        MxPanelStoreAddress(text, stored[r], sizeof stored[r]);
        // The check covers all six rows before the first write below, so a bad row cannot leave
        // the settings half changed. Row 1 with a bad third group gives 1 * 16 + 2 * 4 = 24. If no
        // group is above 255, the cursor goes to the start of the row.
        if (!MxIsAddress(stored[r])) return r * 16 + std::max(MxPanelBadGroup(text), 0) * 4;
    }
    for (int r = 0; r < 6; ++r) MxFieldSet(AddressField(r), 32, stored[r], std::strlen(stored[r]));
    g_mxComm->SaveConfig();
    return -1;
}

void ReloadAddresses()
{
    char field[32], shown[32];
    for (int r = 0; r < 6; ++r) {
        // Works on a copy of the setting. The padded form then puts the dots at columns 3, 7 and
        // 11, which the cursor steps rely on.
        MxFieldCopy(field, AddressField(r));
        MxPanelShowAddress(field, shown, sizeof shown);
        EDIT_SetText(g_w.fields[r], shown);
    }
}

void KeySetup(MxPanelState& s, int& page, int k)
{
    // A reference, so the steps below change the state directly. -1 means that no field is being
    // edited; 0 to 94 is a digit position.
    int& p = s.cursor;
    switch (k) {
    case kKeyAll: CursorLeft(p); break;
    case kKeyNone: CursorRight(p); break;
    case kKeySave: {
        // "100.508.000.080" is no address: nothing is stored, the cursor waits on the group.
        const int bad = StoreAddresses();
        SetSetupStatus(s, bad >= 0 ? "bad ip" : "ip saved");
        // After a successful save this is -1, so the code at the end also takes the focus out of
        // the fields.
        p = bad;
        break;
    }
    case kKeyRecall:
        ReloadAddresses();
        SetSetupStatus(s, "ip loaded");
        p = -1;
        break;
    case kKeyPage: ChangePage(page); break;
    case kKeyEdit: p = p >= 0 ? -1 : 0; break;
    default:
        // Digits count only while a field is being edited. The key message goes to the window with
        // the focus, which the end of the previous call gave to the field under the cursor.
        if (p < 0) break;
        if (k >= 1 && k <= 9) GUI_SendKeyMsg('0' + k, 1);
        else if (k == 10) GUI_SendKeyMsg('0', 1);
        CursorRight(p);
        break;
    }
    if (p < 0) {
        WM_SetFocus(hWin[0]);
        return;
    }
    // Position 37 is field 2, column 5. Setting the field's cursor each time keeps it in step with
    // s.cursor, which skips the dots while the field's own typing moves on by one character.
    EDIT_Handle field = g_w.fields[p / 16];
    EDIT_SetCursorAtChar(field, p % 16);
    WM_SetFocus(field);
}

// Splits text at '.' into at most four numbers; returns the number of parts found
// (all of them, not only four). A part that is no decimal number reads as 0.
int SplitAddress(const char* text, long parts[4])
{
    // Empty text counts as one part with value 0. Entries of parts beyond the count are not
    // written, so callers must check for fewer than 4 before reading them.
    int count = 0;
    const char* p = text;
    while (true) {
        const char* dot = std::strchr(p, '.');
        const size_t len = dot ? size_t(dot - p) : std::strlen(p);
        if (count < 4) {
            bool digits = len > 0;
            long v = 0;
            for (size_t i = 0; i < len && digits; ++i) {
                // One wrong character makes the whole part 0, not just the rest of it. The limit
                // stops v at nine digits, which fits a 32-bit long however long the part is.
                if (p[i] < '0' || p[i] > '9') digits = false;
                else if (v < 100000000) v = v * 10 + (p[i] - '0');
            }
            parts[count] = digits ? v : 0;
        }
        ++count;
        if (!dot) return count;
        p = dot + 1;
    }
}

} // namespace

void MxPanelShowAddress(const char* text, char* out, int size)
{
    long v[4];
    if (SplitAddress(text, v) < 4) std::snprintf(out, size_t(size), "192.168.000.080");
    else std::snprintf(out, size_t(size), "%03ld.%03ld.%03ld.%03ld", v[0], v[1], v[2], v[3]);
}

void MxPanelStoreAddress(const char* text, char* out, int size)
{
    long v[4];
    if (SplitAddress(text, v) < 4) std::snprintf(out, size_t(size), "192.168.0.80");
    else std::snprintf(out, size_t(size), "%ld.%ld.%ld.%ld", v[0], v[1], v[2], v[3]);
}

int MxPanelBadGroup(const char* text)
{
    long v[4];
    // Fewer than four groups are stored as the factory address, which is valid.
    if (SplitAddress(text, v) < 4) return -1;
    for (int g = 0; g < 4; ++g)
        if (v[g] > 255) return g;
    return -1;
}

// Needs the windows in hWin, so thread_keypad calls it after GUI_Task and before the first display
// step.
void MxPanelMenuInit()
{
    g_w.name = WM_GetDialogItem(hWin[5], 1000);
    g_w.status = WM_GetDialogItem(hWin[5], 1001);
    for (int i = 0; i < kListed; ++i) {
        g_w.view[i] = WM_GetDialogItem(hWin[kPageView], 2000 + i);
        g_w.scene[i] = WM_GetDialogItem(hWin[kPageScene], 2000 + i);
    }
    for (int i = 0; i < kPanelPorts; ++i) g_w.outputs[i] = WM_GetDialogItem(hWin[kPageSwitch], 2000 + i);
    for (int r = 0; r < 6; ++r) g_w.fields[r] = WM_GetDialogItem(hWin[kPageSetup], 3000 + r);

    // Fixed labels: outputs on the switch page, scene numbers on the scene page.
    char text[16];
    const int ports = Ports();
    for (int i = 0; i < ports; ++i) {
        std::snprintf(text, sizeof text, "%02d", i + 1);
        BUTTON_SetText(g_w.outputs[i], text);
    }
    const int scenes = MxSceneCount();
    // These numbers last only until the scene page is first shown, when Listing writes routes over
    // them. The output labels above stay, since DisplaySwitch changes only the pressed look.
    for (int i = 0; i < scenes && i < kListed; ++i) {
        std::snprintf(text, sizeof text, "%02d", i + 1);
        BUTTON_SetText(g_w.scene[i], text);
    }
    ReloadAddresses();
}

void MxPanelDisplay(MxPanelState& s)
{
    // The loop copies page to previous after each pass, so this holds only for the first display
    // step after a page change.
    const bool entering = s.previous != s.page;
    switch (s.page) {
    case kPageView: DisplayView(s, entering); break;
    case kPageSwitch: DisplaySwitch(s, entering); break;
    case kPageScene: DisplayScene(s, entering); break;
    case kPageSetup: DisplaySetup(s, entering); break;
    default: break;
    }
}

namespace {

// A step that shows nothing new still runs at least once a second.
constexpr int kMostQuietPasses = 100;

// Passes before the listing's next change of half (more than 20 ports only).
int PassesToFlip(const MxPanelState& s, int flipAt)
{
    // Listing raises the counter before comparing it. Just after a flip at 0, 499 passes can go by
    // and the 500th flips. A counter forced to 1000 gives a negative number, which the caller
    // turns into 0.
    return Ports() <= kListed ? kMostQuietPasses : flipAt - 1 - s.listCounter;
}

} // namespace

int MxPanelQuietPasses(const MxPanelState& s)
{
    // A page just changed to has its entry step still to run, so no pass may be skipped.
    if (s.previous != s.page) return 0;
    int quiet = kMostQuietPasses;
    switch (s.page) {
    case kPageView: quiet = PassesToFlip(s, 500); break;
    // After a send the counter is 0, so four passes may go by and the fifth sends again.
    case kPageSwitch: quiet = 4 - s.indicationCounter; break;
    case kPageScene: quiet = std::min(9 - s.indicationCounter, PassesToFlip(s, 300)); break;
    case kPageSetup: {
        const int64_t left = s.setupStatusUntil - int64_t(MxClockMs());
        // Wakes the loop in time to remove the status: with 45 ms left four passes are skipped,
        // and the next one starts after the time is over.
        if (left > 0) quiet = int(std::min<int64_t>(left / 10, kMostQuietPasses));
        break;
    }
    default: break;
    }
    return std::max(0, std::min(quiet, kMostQuietPasses));
}

// Moves the pass counters on as if the skipped passes had run, which keeps the sending and
// flipping periods unchanged. It must come before MxPanelDisplay, which adds the current pass
// itself. The setup page goes by the clock and needs no count.
void MxPanelSkipPasses(MxPanelState& s, int passes)
{
    if (passes <= 0) return;
    switch (s.page) {
    case kPageSwitch: s.indicationCounter += passes; break;
    case kPageView:
        if (Ports() > kListed) s.listCounter += passes;
        break;
    case kPageScene:
        s.indicationCounter += passes;
        if (Ports() > kListed) s.listCounter += passes;
        break;
    default: break;
    }
}

// Collects digits until a letter ends the command, then returns it as a key code for MxPanelKey.
// Anything incomplete or out of range returns the keypad's own key unchanged. "12X" returns key 12
// and sets the switch page, so KeySwitch selects input 11, counted from 0.
int MxPanelInfrared(MxPanelState& s, MxIrBuffer& ir, char c, int& newPage, int key)
{
    if (c >= '0' && c <= '9') {
        // A seventeenth digit discards the sixteen before it and starts a new number. The buffer
        // must hold sixteen digits and the terminator.
        if (ir.len >= 16) ir.len = 0;
        ir.digits[ir.len++] = c;
        ir.digits[ir.len] = '\0';
        return key;
    }
    if (c != 'X' && c != 'N' && c != 'R' && c != 'S') return key;
    // A letter without digits gives 0, which the range checks below refuse. The digits are cleared
    // even when the command is refused, so they cannot run into the next one.
    const unsigned long long n = ir.len > 0 ? std::strtoull(ir.digits, nullptr, 10) : 0;
    ir.len = 0;
    ir.digits[0] = '\0';
    const unsigned long long ports = unsigned(Ports()), scenes = unsigned(MxSceneCount());
    switch (c) {
    case 'X':
        if (n < 1 || n > ports) return key;
        WM_BringToTop(hWin[kPageSwitch]);
        newPage = kPageSwitch;
        return int(n);
    case 'N':
        if (s.page != kPageSwitch || n < 1 || n > ports) return key;
        WM_BringToTop(hWin[kPageSwitch]);
        return int(n) + kKeyOutputBase;
    default:  // 'R', 'S'
        if (n < 1 || n > scenes) return key;
        WM_BringToTop(hWin[kPageScene]);
        // Set before the key is returned, because KeyScene saves or recalls whichever scene
        // s.scene names.
        s.scene = int(n);
        newPage = kPageScene;
        return c == 'R' ? kKeyRecall : kKeySave;
    }
}

void MxPanelKey(MxPanelState& s, int& page, int key)
{
    // Goes by the page passed in, not s.page: an infra-red command may have changed it earlier in
    // the same pass, and its key must reach the new page.
    switch (page) {
    case kPageView:
        if (key == kKeyPage) ChangePage(page);
        break;
    case kPageSwitch: KeySwitch(s, page, key); break;
    case kPageScene: KeyScene(s, page, key); break;
    case kPageSetup: KeySetup(s, page, key); break;
    default: break;
    }
}
