#pragma once
// The panel's page state machine, run by thread_keypad: what each pass shows on the
// current page and what each key code does there.

#include <cstdint>

enum MxPanelPage { kPageNone = 0, kPageView = 1, kPageSwitch = 2, kPageScene = 3, kPageSetup = 4 };
enum class MxSceneStatus { None, Saved, Loaded };

// Key codes of the keypad board (and of the infra-red commands).
constexpr int kKeyAll = 111;     // switch: input to all; scene: previous; setup: left
constexpr int kKeyNone = 112;    // switch: input off all; scene: next; setup: right
constexpr int kKeySave = 113;
constexpr int kKeyRecall = 114;
constexpr int kKeyPage = 115;
constexpr int kKeyEdit = 116;
constexpr int kKeyOutputBase = 50;  // output n is key n + 50

struct MxPanelState {
    int page = kPageSwitch;      // current page
    int previous = kPageNone;    // page of the previous pass
    int input = 0;               // selected input, 0-based
    int scene = 1;               // selected scene, 1-based
    MxSceneStatus sceneStatus = MxSceneStatus::None;
    bool secondHalf = false;     // listing shows outputs 21.. (more than 20 ports)
    int listCounter = 1000;      // passes since the listing last changed half
    int indicationCounter = 100; // passes since the last keypad indication
    int cursor = -1;             // setup cursor, -1 = not editing, else 0..94
    const char* setupStatus = "";  // "ip saved", "ip loaded", "bad ip" after a setup key
    int64_t setupStatusUntil = 0;  // MxClockMs: the status shows until then
};

// How long the setup page's status stays in the menu bar: long enough to be read.
constexpr int kSetupStatusMs = 1500;

// Infra-red number buffer: up to 16 digits.
struct MxIrBuffer {
    char digits[17] = {};
    int len = 0;
};

// Bytes to the keypad board.
void MxPanelSend(const uint8_t* bytes, int len);

// Looks up the menu bar's buttons; called once after the pages exist.
void MxPanelMenuInit();
// The display step of the current page (entry actions when the previous page differs).
void MxPanelDisplay(MxPanelState& s);
// How many passes from now may go by without a display step, when no key comes
// and the live map does not change: their steps would show nothing new and only
// count. 0: the next pass has work (a page entered, an indication or a listing
// half due, a setup status to clear).
int MxPanelQuietPasses(const MxPanelState& s);
// Counts passes that went by without a display step, as their steps would have.
void MxPanelSkipPasses(MxPanelState& s, int passes);
// One infra-red character: may change newPage and returns the pass's key code (key
// when the character made none).
int MxPanelInfrared(MxPanelState& s, MxIrBuffer& ir, char c, int& newPage, int key);
// One key code (>= 1) on newPage, which a page change moves on.
void MxPanelKey(MxPanelState& s, int& newPage, int key);

// Address text from the block as shown in a setup field: "%03d" of four dot parts.
void MxPanelShowAddress(const char* text, char* out, int size);
// Setup field text as stored: "%d" of four dot parts.
void MxPanelStoreAddress(const char* text, char* out, int size);
// The first group of a setup field text above 255 (0..3), or -1 when it has none.
int MxPanelBadGroup(const char* text);
