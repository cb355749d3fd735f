// The front panel through the real binary: keypad bytes and infra-red characters in,
// and out the block, the stores, the bytes to the keypad board, the GPIO lines and the
// LCD picture decoded from the SPI stream.
#include "mxpanelrig.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

// Where the text of listing button i (view and scene pages) and of switch button i
// starts on the screen: pages begin at line 12, text is centred in the part of its
// button that is on the screen (the last column reaches past the right edge).
QPoint ListingCell(int i) { return {i % 4 == 3 ? 99 : (i % 4) * 33 + 1, 12 + (i / 4) * 10 + 2 + 1}; }
QPoint SwitchCell(int i) { return {i % 8 == 7 ? 114 : (i % 8) * 16 + 1 + 2, 12 + (i / 8) * 10 + 2 + 1}; }
// Setup cursor position p: field p / 16 (rows at 2, 10, 18, 28, 36, 44), character p % 16.
QPoint SetupCell(int p)
{
    static const int kRowY[6] = {2, 10, 18, 28, 36, 44};
    return {32 + 6 * (p % 16), 12 + kRowY[p / 16]};
}

QByteArray Text(const char* s) { return QByteArray(s); }

uint16_t MxRouteGetIn(MxConfig* block, int output) { return MxMapGet(block->anRouteMap, output); }

// True when the lines appear in this order in the record (others may come between).
bool InOrder(const QStringList& record, const QStringList& lines)
{
    int at = 0;
    for (const QString& l : record)
        if (at < lines.size() && l == lines[at]) ++at;
    return at == lines.size();
}

int CountInverted(const MxLcdPicture& p, const char* glyph, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < 128; ++x) n += p.TextAt(x, y, glyph, true) ? 1 : 0;
    return n;
}

struct CursorStep {
    int key;
    int p;  // cursor after the key, -1 = off
};
const char kField0[] = "192.168.000.080";
const CursorStep kWalk[] = {{112, 0}, {112, 1}, {112, 2}, {112, 4}, {111, 2}, {116, -1}, {116, 0}};

// The setup cursor at position p (or none for -1) on the untouched first field.
bool CursorShown(const MxLcdPicture& p, int cursor)
{
    const int inverted = CountInverted(p, "1", 12, 63) + CountInverted(p, "9", 12, 63) + CountInverted(p, "2", 12, 63);
    if (cursor < 0) return inverted == 0 && p.TextAt(32, 14, kField0);
    const QPoint c = SetupCell(cursor);
    const char ch[2] = {kField0[cursor], 0};
    return inverted == 1 && p.TextAt(c.x(), c.y(), ch, true);
}

} // namespace

// On failure the LCD picture is left beside the test, named in the message.
#define CHECK_LCD(rig, cond, name)                                  \
    do {                                                            \
        if (!(cond)) QFAIL(qPrintable((rig).Keep(name)));           \
    } while (0)
#define WAIT_PICTURE(rig, pred, name) CHECK_LCD(rig, (rig).WaitPicture(pred), name)

class TestPanelUnit : public QObject {
    Q_OBJECT

private slots:
    void startAndSwitchPage()
    {
        // A frame buffer with a checker board of 8-dot squares in its top-left corner:
        // non-zero pixels come out as dark dots.
        QByteArray fb(2048 * 64, '\0');
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                if ((x / 8 + y / 8) % 2 == 0) fb[y * 2048 + 2 * x] = char(0x1F);
        MxPanelRig rig;
        QVERIFY(rig.Start({"system/port=8", "system/scene=10", "system/sleep=1"}, fb, false));
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 128; ++x)
                    if (p.Dot(x, y) != ((x / 8 + y / 8) % 2 == 0)) return false;
            return true;
        }, "start-picture");
        CHECK_LCD(rig, rig.WaitText("SWITCH", true), "switch");
        QCOMPARE(rig.Block()->nSleep, 4);
        QVERIFY(rig.Lcd().GraphicOn());

        // Every output carries input 1 at the start; outputs are labelled 01..08.
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            for (int o = 0; o < 8; ++o)
                if (!p.TextAt(SwitchCell(o).x(), SwitchCell(o).y(), QByteArray::number(o + 1).rightJustified(2, '0'), true))
                    return false;
            return p.Find("01>", false) && !p.TextAt(SwitchCell(8).x(), SwitchCell(8).y(), "09");
        }, "switch-start");
        QVERIFY(rig.WaitFor([&] { return InOrder(rig.GpioLines(), {"1 0", "1 1", "2 1", "3 1", "10 1", "9 0"}); }));

        // Page entry, then the input and output indications.
        QVERIFY(rig.WaitFor([&] { return rig.KeypadBytes().size() >= 17; }));
        QCOMPARE(rig.KeypadBytes().left(17),
                 QByteArray::fromHex("00" "8102030405060708" "b3b4b5b6b7b8b9ba"));

        // Input 2, then output 3 toggled on and off; a byte without bit 7 is no key.
        rig.Key(2);
        CHECK_LCD(rig, rig.WaitText("02>"), "input2");
        rig.Key(53);
        QVERIFY(rig.WaitFor([&] { return MxRouteGetIn(rig.Block(), 2) == 1; }));
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.TextAt(SwitchCell(2).x(), SwitchCell(2).y(), "03", true) &&
                   p.TextAt(SwitchCell(0).x(), SwitchCell(0).y(), "01", false);
        }, "output3-on");
        MxWriteAll(rig.Unit().Board().Master(MxSimRoot::Keypad), QByteArray(1, '\x05'));
        rig.Key(53);
        QVERIFY(rig.WaitFor([&] { return MxRouteGetIn(rig.Block(), 2) == MX_ROUTE_NONE; }));
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.TextAt(SwitchCell(2).x(), SwitchCell(2).y(), "03", false) && p.Find("02>", false);
        }, "output3-off");

        // Input 4 to all, then off all.
        rig.Key(4);
        rig.Key(111);
        QVERIFY(rig.WaitFor([&] {
            for (int o = 0; o < 8; ++o)
                if (MxRouteGetIn(rig.Block(), o) != 3) return false;
            return true;
        }));
        rig.ClearKeypadBytes();
        QVERIFY(rig.WaitFor([&] {
            return rig.KeypadBytes().contains(QByteArray::fromHex("0102038405060708" "b3b4b5b6b7b8b9ba"));
        }));
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.TextAt(SwitchCell(0).x(), SwitchCell(0).y(), "01", true) &&
                   p.TextAt(SwitchCell(7).x(), SwitchCell(7).y(), "08", true);
        }, "input4-to-all");
        rig.Key(112);
        QVERIFY(rig.WaitFor([&] {
            for (int o = 0; o < 8; ++o)
                if (MxRouteGetIn(rig.Block(), o) != MX_ROUTE_NONE) return false;
            return true;
        }));

        // Infra-red: '3', 'X' selects input 3; '5', 'N' toggles output 5 for it.
        rig.Ir("3X");
        CHECK_LCD(rig, rig.WaitText("03>"), "ir-input3");
        rig.Ir("5N");
        QVERIFY(rig.WaitFor([&] { return MxRouteGetIn(rig.Block(), 4) == 2; }));
        // Seventeen digits keep only the last: '2' then 'X' selects input 2.
        rig.Ir("99999999999999992X");
        CHECK_LCD(rig, rig.WaitText("02>"), "ir-17-digits");
    }

    void viewAndScenePages()
    {
        MxPanelRig rig;
        QVERIFY(rig.Start({"system/port=8", "system/scene=10"}));
        MxMapSet(rig.Block()->anRouteMap, 2, 4);             // output 3 from input 5
        MxMapSet(rig.Block()->anRouteMap, 3, MX_ROUTE_NONE);  // output 4 from nothing

        for (int i = 0; i < 3; ++i) rig.Key(115);  // switch -> scene -> setup -> view
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.Find("VIEW", true) && p.Find("8x8", false) &&
                   p.TextAt(ListingCell(2).x(), ListingCell(2).y(), "05>03") &&
                   p.TextAt(ListingCell(3).x(), ListingCell(3).y(), "  >04") &&
                   p.TextAt(ListingCell(7).x(), ListingCell(7).y(), "01>08") &&
                   p.CountOn(0, 12 + 22, 127, 63) == 0;  // rows 3..5 stay empty with 8 ports
        }, "view");
        // While the page sits with no key pressed, a route written into the block by
        // another process shows in the listing.
        MxMapSet(rig.Block()->anRouteMap, 6, 1);  // output 7 from input 2
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.TextAt(ListingCell(6).x(), ListingCell(6).y(), "02>07");
        }, "view-outside-change");
        // 'N' off the switch page does nothing but empty the buffer: the '2', 'X' after
        // it selects input 2 (with a '4' left over it would be input 42, which is none)
        // and brings the switch page.
        rig.Ir("4N");
        rig.Ir("2X");
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) { return p.Find("SWITCH", true) && p.Find("02>", false); },
                     "ir-after-n");
        QCOMPARE(MxRouteGetIn(rig.Block(), 3), MX_ROUTE_NONE);

        rig.Key(115);
        rig.ClearKeypadBytes();
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            // The scene labels past the 8 outputs are blanked.
            return p.Find("SCENE", true) && p.TextAt(ListingCell(0).x(), ListingCell(0).y(), "01>01") &&
                   p.CountOn(0, 12 + 22, 127, 63) == 0;
        }, "scene1");
        QVERIFY(rig.WaitFor([&] { return rig.KeypadBytes().contains(QByteArray::fromHex("0081")); }));
        QVERIFY(rig.WaitFor([&] { return InOrder(rig.GpioLines(), {"10 1", "9 0", "10 0", "9 1"}); }));

        // Save: the live map goes to scene 1, its file and its listing.
        rig.Key(113);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.Find("1 saved", false) && p.TextAt(ListingCell(2).x(), ListingCell(2).y(), "05>03") &&
                   p.TextAt(ListingCell(3).x(), ListingCell(3).y(), "  >04");
        }, "scene1-saved");
        // The file is written by the store queue, on its own time.
        QVERIFY(rig.WaitFor([&] {
            return QByteArray::fromStdString(MxSimRoot::ReadFile(rig.Unit().Path("/home/app/data/scene1"))).left(8) ==
                   QByteArray::fromHex("00000000" "0400ffff");
        }));
        QCOMPARE(MxMapGet(rig.Block()->anSceneMap[0], 2), uint16_t(4));

        // Previous from scene 1 is scene 10; the status keeps its form.
        rig.Key(111);
        CHECK_LCD(rig, rig.WaitText("10 saved"), "scene10");
        rig.Key(112);
        CHECK_LCD(rig, rig.WaitText("1 saved"), "scene1-again");
        rig.Key(2);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) { return p.Find(" 2 ", false) && !p.Find("saved", false); },
                     "scene2");

        // Recall scene 1 after the live map changed.
        for (int o = 0; o < 8; ++o) MxMapSet(rig.Block()->anRouteMap, o, 6);
        rig.Key(1);
        rig.Key(114);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) { return p.Find("1 loaded", false); }, "scene1-loaded");
        QVERIFY(rig.WaitFor([&] { return MxRouteGetIn(rig.Block(), 2) == 4 && MxRouteGetIn(rig.Block(), 0) == 0; }));

        // Infra-red: scene 12 is out of range with 10 scenes, so the recall does nothing;
        // '3', 'S' after it saves scene 3 with scene 1's routing, still live.
        rig.Ir("12R");
        rig.Ir("3S");
        CHECK_LCD(rig, rig.WaitText("3 saved"), "ir-save3");
        QVERIFY(MxRouteGetIn(rig.Block(), 2) == 4 && MxRouteGetIn(rig.Block(), 0) == 0);
        QVERIFY(rig.WaitFor([&] {
            return QByteArray::fromStdString(MxSimRoot::ReadFile(rig.Unit().Path("/home/app/data/scene3"))).left(6) ==
                   QByteArray::fromHex("0000" "0000" "0400");
        }));
    }

    void setupPage()
    {
        MxPanelRig rig;
        QVERIFY(rig.Start({"system/port=8", "system/scene=10"}));
        rig.Key(115);
        rig.Key(115);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.Find("SETUP", true) && p.TextAt(32, 14, "192.168.000.080") && p.TextAt(32, 22, "255.255.255.000") &&
                   p.TextAt(0, 40, "I P2:") && p.TextAt(32, 40, "192.168.001.080");
        }, "setup");

        // The cursor walks over digits only.
        for (const CursorStep& step : kWalk) {
            rig.Key(step.key);
            const int want = step.p;
            WAIT_PICTURE(rig, [want](const MxLcdPicture& p) { return CursorShown(p, want); },
                         QString("cursor-%1").arg(want));
        }

        // Type 010.001.002.003 over the first field; the cursor goes on to the next.
        for (int k : {10, 1, 10, 10, 10, 1, 10, 10, 2, 10, 10, 3}) rig.Key(k);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.TextAt(32, 14, "010.001.002.003") && p.TextAt(SetupCell(16).x(), SetupCell(16).y(), "2", true);
        }, "typed");
        rig.Key(113);
        QVERIFY(rig.WaitFor([&] { return QByteArray(rig.Block()->acEth0Address) == "10.1.2.3"; }));
        QVERIFY(rig.WaitFor([&] {
            return QByteArray::fromStdString(MxSimRoot::ReadFile(rig.Unit().Path("/etc/eth0.conf"))).contains("ADDRESS=10.1.2.3");
        }));
        QCOMPARE(QByteArray(rig.Block()->acEth0Netmask), Text("255.255.255.0"));

        // Unstored digits go with a reload.
        rig.Key(116);
        rig.Key(9);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) { return p.TextAt(32, 14, "9"); }, "typed-9");
        rig.Key(114);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.TextAt(32, 14, "010.001.002.003") && CountInverted(p, "1", 12, 63) == 0;
        }, "reloaded");
        QCOMPARE(QByteArray(rig.Block()->acEth0Address), Text("10.1.2.3"));

        // To the last digit of the last field; typing there leaves the cursor on it.
        rig.Key(116);
        for (int i = 0; i < 80; ++i) rig.Key(112);
        rig.Key(7);
        rig.Key(6);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.TextAt(32, 56, "192.168.001.00") && p.TextAt(SetupCell(94).x(), SetupCell(94).y(), "6", true);
        }, "last-digit");
    }

    // "ip saved", "ip loaded" and "bad ip" stay in the menu bar long enough to be read.
    // A group above 255 is refused: block and network file stay as they were, the
    // cursor waits on the bad group; the mended address then saves.
    void setupStatusAndBadAddress()
    {
        MxPanelRig rig;
        MxWriteIni(rig.Unit().Path("/etc/eth0.conf"),
                   {"IP/ADDRESS=100.2.0.80", "IP/NETMASK=255.255.255.0", "IP/GATEWAY=100.2.0.1"});
        QVERIFY(rig.Start({"system/port=8", "system/scene=10"}));
        rig.Key(115);
        rig.Key(115);
        CHECK_LCD(rig, rig.WaitText("SETUP", true), "setup");

        // Seen for about 1.5 s (once it was one 10 ms pass), then gone; timed from the
        // key, so a picture that reaches the test late cannot shorten it.
        QElapsedTimer shown;
        shown.start();
        rig.Key(114);
        CHECK_LCD(rig, rig.WaitText("ip loaded"), "ip-loaded");
        CHECK_LCD(rig, rig.Picture().Text() == MxLcdGolden("page-setup-ip-loaded"), "page-setup-ip-loaded");
        CHECK_LCD(rig, rig.WaitPicture([](const MxLcdPicture& p) { return !p.Find("ip loaded", false); }), "ip-loaded-gone");
        QVERIFY2(shown.elapsed() >= 700, qPrintable(QString("shown for %1 ms").arg(shown.elapsed())));

        // 100.2.0.80 -> 100.508.0.80: cursor to the second group, type 5 0 8.
        const std::string eth0 = MxSimRoot::ReadFile(rig.Unit().Path("/etc/eth0.conf"));
        rig.Key(116);
        for (int i = 0; i < 3; ++i) rig.Key(112);
        for (int k : {5, 10, 8}) rig.Key(k);
        CHECK_LCD(rig, rig.WaitPicture([](const MxLcdPicture& p) { return p.TextAt(32, 14, "100.508."); }), "typed-508");
        rig.Key(113);
        CHECK_LCD(rig, rig.WaitText("bad ip"), "bad-ip");
        CHECK_LCD(rig, rig.Picture().Text() == MxLcdGolden("page-setup-bad-ip"), "page-setup-bad-ip");
        QCOMPARE(QByteArray(rig.Block()->acEth0Address), Text("100.2.0.80"));
        QCOMPARE(MxSimRoot::ReadFile(rig.Unit().Path("/etc/eth0.conf")), eth0);

        // The cursor is on the 5: type 0 0 2 over the group and store again.
        for (int k : {10, 10, 2}) rig.Key(k);
        rig.Key(113);
        CHECK_LCD(rig, rig.WaitText("ip saved"), "ip-saved");
        CHECK_LCD(rig, rig.Picture().Text() == MxLcdGolden("page-setup-ip-saved"), "page-setup-ip-saved");
        QVERIFY(rig.WaitFor([&] {
            return QByteArray::fromStdString(MxSimRoot::ReadFile(rig.Unit().Path("/etc/eth0.conf"))).contains("ADDRESS=100.2.0.80");
        }));
        QCOMPARE(QByteArray(rig.Block()->acEth0Address), Text("100.2.0.80"));
    }

    void pageCycle_data()
    {
        QTest::addColumn<int>("keypad");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("keypad 1") << 1 << QStringList{"SCENE", "SETUP", "VIEW", "SWITCH"};
        QTest::newRow("keypad 2") << 2 << QStringList{"SCENE", "SWITCH", "SCENE"};
    }

    void pageCycle()
    {
        QFETCH(int, keypad);
        QFETCH(QStringList, pages);
        MxPanelRig rig;
        QVERIFY(rig.Start({"system/port=4", QString("system/keypad=%1").arg(keypad)}));
        for (const QString& page : pages) {
            rig.Key(115);
            CHECK_LCD(rig, rig.WaitText(page.toLatin1().constData(), true), "cycle-" + page);
        }
    }

    // The four pages, dot for dot, against the golden pictures in golden/.
    void pagesAsGolden()
    {
        MxPanelRig rig;
        QVERIFY(rig.Start({"system/port=8", "system/scene=10"}));
        MxMapSet(rig.Block()->anRouteMap, 2, 4);
        MxMapSet(rig.Block()->anRouteMap, 3, MX_ROUTE_NONE);
        for (const char* page : {"page-switch", "page-scene", "page-setup", "page-view"}) {
            const std::string golden = MxLcdGolden(page);
            CHECK_LCD(rig, rig.WaitPicture([&](const MxLcdPicture& p) { return p.Text() == golden; }), page);
            rig.Key(115);
        }
    }

    // A panel device missing at start: reported, no panel thread, the unit carries on.
    void keypadMissing()
    {
        MxPanelRig rig;
        rig.Unit().Board().RemoveUart(MxSimRoot::Keypad);
        QVERIFY(rig.Start({"system/port=8"}, QByteArray(), false));
        QVERIFY(rig.WaitFor([&] { return rig.Unit().Output().contains("can't open file /dev/ttymxc1\n"); }));
        MxWriteAll(rig.Unit().Control(0), ".");  // an empty command
        QVERIFY(MxReadUntil(rig.Unit().Control(0), "ERR.", 20000).contains("ERR."));
        QVERIFY(rig.Unit().Running());
        QCOMPARE(rig.Lcd().DataBytes(), uint64_t(0));
        QVERIFY(!rig.GpioLines().contains("2 1"));
    }

    // More than 20 outputs: the view page shows outputs 1..20 at once, then 21.. .
    void viewHalves()
    {
        MxPanelRig rig;
        QVERIFY(rig.Start({"system/port=24"}));
        for (int o = 0; o < 24; ++o) MxMapSet(rig.Block()->anRouteMap, o, uint16_t(o));
        for (int i = 0; i < 3; ++i) rig.Key(115);
        WAIT_PICTURE(rig, [](const MxLcdPicture& p) {
            return p.Find("24x24", false) && p.TextAt(ListingCell(19).x(), ListingCell(19).y(), "20>20");
        }, "view-first-half");
        CHECK_LCD(rig, rig.WaitPicture([](const MxLcdPicture& p) {
            return p.TextAt(ListingCell(0).x(), ListingCell(0).y(), "21>21") &&
                   p.TextAt(ListingCell(3).x(), ListingCell(3).y(), "24>24") && p.CountOn(0, 12 + 12, 127, 63) == 0;
        }, 30000), "view-second-half");
    }
};

QTEST_GUILESS_MAIN(TestPanelUnit)
#include "tst_panelunit.moc"
