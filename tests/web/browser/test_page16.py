#!/usr/bin/python3
"""The operator page at 16 ports in a real browser, against the real unit and mxweb: every
change made on the page reaches the matrix board, every change made elsewhere shows."""
import re
import unittest

from selenium.webdriver import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from mxboard import wait_for
from mxpage import PageTest

PASSWORD = "40617293"  # the unlock password while none is stored


class RoutingOnThePage(PageTest):
    PORTS = 16

    def setUp(self):
        self.route("1all.")
        self.page.open()
        self.unit.matrix.mark()

    def test_grid_shows_every_port_and_the_live_routing(self):
        self.assertEqual(len(self.browser.driver.find_elements(By.CSS_SELECTOR, ".xgrid .c")), 16 * 17)
        self.assertEqual(self.page.grid_routes(), [1] * 16)
        heads = self.browser.js("return Array.from(document.querySelectorAll('.xgrid .ch[data-i] .num'), (n) => n.textContent)")
        self.assertEqual(heads, [str(k) for k in range(1, 17)])

    def test_click_on_a_crosspoint_sends_the_route_frame(self):
        self.page.click_cell(3, 5)
        routes = self.unit.matrix.wait_route(lambda r: r[2] == 5, "output 3 on input 5 at the matrix board")
        self.assertEqual(routes[:2] + routes[3:], [1] * 15, "only output 3 changed")
        self.page.wait_grid(lambda g: g[2] == 5, "the grid to mark input 5 on output 3")
        self.page.click_cell(3, 0)
        self.unit.matrix.wait_route(lambda r: r[2] == 0, "output 3 off at the matrix board")
        self.page.wait_grid(lambda g: g[2] == 0, "the Off column marked on output 3")

    def test_change_from_tcp_shows_without_reload(self):
        marker = self.browser.js("window.mxSameDocument = 1; return 1")
        self.route("7x2&9.")
        self.page.wait_grid(lambda g: g[1] == 7 and g[8] == 7, "input 7 on outputs 2 and 9")
        self.assertEqual(self.browser.js("return window.mxSameDocument"), marker, "the page was not reloaded")

    def test_keyboard_alone_routes(self):
        grid = self.browser.driver.find_element(By.CSS_SELECTOR, ".xgrid")
        self.browser.js("document.getElementById('all-off').focus()")
        self.page.by_id("all-off").send_keys(Keys.TAB)  # the grid comes next in the tab order
        self.assertEqual(self.browser.js("return document.activeElement.classList.contains('xgrid')"), True)
        self.browser.wait(lambda d: self.browser.js("return document.getElementById('xcur') !== null"), message="the cursor shown")
        grid.send_keys(Keys.CONTROL, Keys.HOME)  # output 1, Off
        for key in (Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT):
            grid.send_keys(key)
        label = self.browser.js("return document.getElementById('xcur').getAttribute('aria-label')")
        self.assertEqual(label, "Output 3, input 3")
        grid.send_keys(Keys.ENTER)
        self.unit.matrix.wait_route(lambda r: r[2] == 3, "output 3 on input 3 from the keyboard")
        grid.send_keys(Keys.HOME, Keys.ENTER)
        self.unit.matrix.wait_route(lambda r: r[2] == 0, "output 3 off from the keyboard")
        # Input, then outputs: S picks the column's input, T toggles the row's output.
        grid.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, "s", Keys.ARROW_DOWN, Keys.ARROW_DOWN, "t")
        self.page.wait_text("sel-name", lambda t: t == "2", "input 2 picked")
        self.unit.matrix.wait_route(lambda r: r[4] == 2, "output 5 on input 2 from the keyboard")
        grid.send_keys("t")
        self.unit.matrix.wait_route(lambda r: r[4] == 0, "output 5 off again")
        self.page.by_id("sel-clear").click()

    def test_input_then_outputs_connects_and_disconnects(self):
        self.page.input_head(4).click()
        self.page.wait_text("sel-name", lambda t: t == "4", "input 4 selected")
        self.page.output_head(1).click()
        self.page.output_head(2).click()
        self.unit.matrix.wait_route(lambda r: r[0] == 4 and r[1] == 4, "input 4 on outputs 1 and 2")
        self.page.wait_grid(lambda g: g[0] == 4 and g[1] == 4, "the grid to follow")
        self.page.output_head(1).click()  # fed by the selected input: goes off
        self.unit.matrix.wait_route(lambda r: r[0] == 0 and r[1] == 4, "output 1 off, output 2 kept")
        self.page.by_id("sel-all").click()
        self.unit.matrix.wait_route(lambda r: r == [4] * 16, "input 4 on every output")
        self.page.by_id("sel-clear").click()
        self.assertFalse(self.page.by_id("sel-box").is_displayed())

    def test_prepared_changes_go_out_together_on_take(self):
        self.page.by_id("prepare").click()
        for output, input_ in ((2, 6), (5, 0), (11, 16)):
            self.page.click_cell(output, input_)
        self.assertEqual(self.page.grid_pending(), {2: 6, 5: 0, 11: 16})
        self.assertEqual(self.page.text("pending-count"), "3 changes prepared")
        self.assertEqual(self.page.grid_routes(), [1] * 16, "the live marks are unchanged")
        self.assert_nothing_sent([1] * 16, "nothing sent before Take")
        self.page.by_id("take").click()
        frame = self.unit.matrix.wait_route(lambda r: r != [1] * 16, "the salvo at the matrix board")
        expected = [1] * 16
        expected[1], expected[4], expected[10] = 6, 0, 16
        self.assertEqual(frame, expected, "the first new frame holds all three changes")
        self.page.wait_grid(lambda g: g == expected, "the grid to show the salvo")
        self.assertEqual(self.page.grid_pending(), {})
        # Cancel drops prepared changes and sends nothing.
        self.unit.matrix.mark()
        self.page.click_cell(1, 9)
        self.assertEqual(self.page.grid_pending(), {1: 9})
        self.page.by_id("cancel").click()
        self.assertEqual(self.page.grid_pending(), {})
        self.page.by_id("prepare").click()
        self.assert_nothing_sent(expected, "Cancel sent nothing new")
        self.assertEqual(self.page.grid_routes(), expected)

    def test_find_marks_ports_by_number_and_caption(self):
        self.route("1all.")
        self.page.show("captions")
        self.page.by_id("cap-tabs").find_element(By.CSS_SELECTOR, '[data-tab="outputs"]').click()
        field = self.browser.driver.find_element(By.CSS_SELECTOR, '.capfield[data-kind="outputs"][data-n="12"]')
        self.page.type_into(field, "Beamer Hall")
        wait_for(lambda: self.unit.router_labels("OUTPUT LABELS:").get(12) == "Beamer Hall", what="the caption stored")
        self.page.show("routing")
        self.page.type_into(self.page.by_id("find"), "beamer", enter=False)
        matched = lambda: self.browser.js("return Array.from(document.querySelectorAll('.rh.match .num'), (n) => n.textContent)")
        self.browser.wait(lambda d: matched() == ["12"], message="output 12 found by caption")
        self.page.type_into(self.page.by_id("find"), "7", enter=False)
        self.browser.wait(lambda d: matched() == ["7"], message="output 7 found by number")
        self.assertEqual(self.browser.js("return Array.from(document.querySelectorAll('.ch.match .num'), (n) => n.textContent)"), ["7"])


class CaptionsAndScenes(PageTest):
    PORTS = 16

    def test_rename_shows_everywhere_and_refusal_keeps_what_was_typed(self):
        self.page.open("captions")
        field = self.browser.driver.find_element(By.CSS_SELECTOR, '.capfield[data-kind="inputs"][data-n="2"]')
        self.page.type_into(field, "Caméra Gauche")
        wait_for(lambda: self.unit.router_labels("INPUT LABELS:").get(2) == "Caméra Gauche",
                 what="the caption stored and shown to router clients")
        self.page.show("routing")
        self.browser.wait(lambda d: self.page.input_head(2).text.endswith("Caméra Gauche"), message="the grid heading renamed")
        # In place on the grid: a right click on a heading opens its caption field.
        ActionChains(self.browser.driver).context_click(self.page.output_head(5)).perform()
        box = self.browser.wait(lambda d: d.find_element(By.CSS_SELECTOR, ".renamebox"), message="the rename field")
        self.page.type_into(box.find_element(By.CSS_SELECTOR, "input"), "Side fill")
        wait_for(lambda: self.unit.router_labels("OUTPUT LABELS:").get(5) == "Side fill", what="output 5 renamed")
        self.browser.wait(lambda d: not d.find_elements(By.CSS_SELECTOR, ".renamebox"), message="the field closed")
        self.browser.wait(lambda d: "Side fill" in self.page.output_head(5).text, message="the heading shows it")
        # Too long: refused with the unit's reason, nothing stored, the text stays for fixing.
        self.page.show("captions")
        before = self.unit.wait_file("/home/app/config/caption.ini",
                                     lambda t: "input2=Caméra Gauche" in t and "output5=Side fill" in t,
                                     "the renames stored before the refusal", encoding="utf-8")
        field = self.browser.driver.find_element(By.CSS_SELECTOR, '.capfield[data-kind="inputs"][data-n="3"]')
        too_long = "A caption that is far too long to store"
        self.page.type_into(field, too_long)
        note = field.find_element(By.XPATH, "following-sibling::span")
        self.browser.wait(lambda d: "31" in note.text, message="the refusal shown beside the field")
        self.assertEqual(field.get_attribute("value"), too_long)
        self.assertEqual(self.unit.read_file("/home/app/config/caption.ini", "utf-8"), before)
        self.assertEqual(self.unit.router_labels("INPUT LABELS:").get(3), "3", "the unit kept the old caption")

    def test_save_preview_and_recall_a_scene(self):
        self.route("1all.")
        self.route("5x1&2&3.")
        self.page.open("scenes")
        self.page.wait_grid(lambda g: g[:4] == [5, 5, 5, 1], "the routing to save")
        row = self.browser.driver.find_element(By.CSS_SELECTOR, '#scene-list li[data-scene="3"]')
        row.find_element(By.CSS_SELECTOR, ".act-save").click()
        self.assertIn("scene 3", self.page.confirm())
        self.page.wait_text("scene-msg", lambda t: "stored in scene 3" in t, "the save reported")
        # Returns with the board on input 2: a recall within the hold-off would set the map
        # back to what the board has and send nothing.
        self.route("2all.")
        self.page.wait_grid(lambda g: g == [2] * 16, "the routing changed after the save")
        row.find_element(By.XPATH, ".//button[text()='Preview']").click()
        self.browser.wait(lambda d: self.page.by_id("preview").is_displayed(), message="the preview")
        self.assertEqual(self.page.text("preview-title"), "Scene 3", "a scene without a caption is titled by its number")
        stored = self.browser.js("return Array.from(document.querySelectorAll('#preview-rows tr td:nth-child(2)'), (c) => c.textContent)")
        self.assertEqual(stored[:4], ["5", "5", "5", "1"])
        self.assertIn("changes 16 of 16", self.page.text("preview-sum"))
        self.unit.matrix.mark()
        row.find_element(By.CSS_SELECTOR, ".act-recall").click()
        question = self.page.confirm(accept=False)
        self.assertIn("Recall scene 3 into", question)
        self.assert_nothing_sent([2] * 16, "a cancelled recall sends nothing")
        row.find_element(By.CSS_SELECTOR, ".act-recall").click()
        self.page.confirm()
        expected = [5, 5, 5] + [1] * 13
        self.unit.matrix.wait_route(lambda r: r == expected, "the recalled scene at the matrix board")
        self.page.wait_grid(lambda g: g == expected, "the page to show the recalled routing")
        self.page.wait_text("scene-msg", lambda t: "recalled" in t, "the recall reported")


class InstallerAndUnitRestart(PageTest):
    PORTS = 16

    def test_login_settings_and_logout(self):
        self.page.open("status")
        if self.page.text("who"):
            self.page.by_id("logout").click()
            self.page.wait_text("who", lambda t: t == "", "logged out")
        self.assertFalse(self.browser.driver.find_element(By.CSS_SELECTOR, '#settings-form input[name="beep"]').is_enabled())
        self.page.log_in("wrong-one")
        self.page.wait_text("login-msg", lambda t: t == "Wrong password.", "the refusal")
        self.page.type_into(self.page.by_id("login-password"), PASSWORD)
        self.page.wait_text("who", lambda t: t == "Installer", "the installer session shown")
        beep_on = self.browser.driver.find_element(By.CSS_SELECTOR, '#settings-form input[name="beep"][value="1"]')
        self.browser.wait(lambda d: beep_on.is_enabled(), message="settings open to the installer")
        beep_on.find_element(By.XPATH, "..").click()
        self.browser.driver.find_element(By.CSS_SELECTOR, "#settings-form button[type=submit]").click()
        self.page.wait_text("settings-msg", lambda t: t == "Saved.", "the save")
        wait_for(lambda: re.search(r"(?m)^beep=1$", self.unit.read_file("/home/app/config/setup.ini")), what="setup.ini beep=1")
        self.page.by_id("logout").click()
        self.browser.wait(lambda d: not beep_on.is_enabled(), message="settings closed again")
        self.assertEqual(self.page.text("who"), "")
        self.assertTrue(self.page.by_id("login-open").is_displayed())

    def installer(self):
        if self.page.text("who") != "Installer":
            self.page.log_in(PASSWORD)
            self.page.wait_text("who", lambda t: t == "Installer", "the installer session")

    def test_video_wall_list_reaches_the_matrix_board(self):
        self.page.open("wall")
        self.installer()
        fields = self.browser.driver.find_elements(By.CSS_SELECTOR, "#wall-rows input.hex")
        self.assertEqual(len(fields), 16)
        self.browser.wait(lambda d: fields[0].get_attribute("readonly") is None, message="the list open to the installer")
        self.page.type_into(fields[0], "DEADBEEF", enter=False)
        self.page.type_into(fields[15], "0102030G", enter=False)
        self.page.type_into(self.page.by_id("wall-text"), "Two by two wall", enter=False)
        self.page.by_id("wall-send").click()
        self.page.wait_text("wall-msg", lambda t: "Output 16" in t, "the bad hex digit named")
        self.unit.matrix.mark()
        self.page.type_into(fields[15], "0102030F", enter=False)
        self.page.by_id("wall-send").click()
        self.page.wait_text("wall-msg", lambda t: "Sent" in t, "the list sent")
        list_bytes = bytes.fromhex("DEADBEEF" + "00000000" * 14 + "0102030F")
        wait_for(lambda: (self.unit.matrix.read() or True) and b"\xeb\x90\x00\x47\x00\x31" + list_bytes in self.unit.matrix.seen,
                 what="the splice frame with the list at the matrix board")
        wait_for(lambda: "Two by two wall" in self.unit.read_file("/home/www/splice/splice.txt"), what="the splice text")

    def test_backup_and_restore(self):
        self.page.open("backup")
        self.installer()
        backup = self.browser.js("""return fetch(document.getElementById('backup-link').href).then((r) => r.text())""")
        self.assertTrue(backup.startswith("mxswitch-backup 1"), backup[:80])
        path = self.unit.board.path("/tmp-restore.txt")
        lines = [line for line in backup.splitlines() if not line.startswith(("output 7 ", "beep "))]
        with open(path, "w") as f:
            f.write("\n".join(lines + ["output 7 Restored Seven", "beep 7"]) + "\n")
        self.page.by_id("restore-file").send_keys(path)
        self.page.by_id("restore-go").click()
        self.page.confirm()
        self.page.wait_text("restore-msg", lambda t: "line %d:" % (len(lines) + 2) in t.lower(), "the refusal naming the bad line")
        self.assertNotEqual(self.unit.router_labels("OUTPUT LABELS:").get(7), "Restored Seven", "nothing changed")
        with open(path, "w") as f:
            f.write("\n".join(lines + ["output 7 Restored Seven"]) + "\n")
        self.page.by_id("restore-file").send_keys(path)
        self.page.by_id("restore-go").click()
        self.page.confirm()
        self.page.wait_text("restore-msg", lambda t: t.startswith("Restored"), "the restore")
        wait_for(lambda: self.unit.router_labels("OUTPUT LABELS:").get(7) == "Restored Seven", what="the restored caption")
        self.page.show("routing")
        self.browser.wait(lambda d: "Restored Seven" in self.page.output_head(7).text, message="the page shows it")

    def test_page_reconnects_when_the_web_server_restarts(self):
        self.page.open()
        self.browser.js("window.mxSameDocument = 1")
        self.unit.stop_web()
        self.page.wait_text("banner", lambda t: "No connection" in t, "the page to notice the lost connection")
        self.route("12x6.")  # made while the page is not connected
        self.unit.start_web()
        self.page.wait_grid(lambda g: g[5] == 12, "the page caught up after reconnecting")
        self.assertFalse(self.page.by_id("banner").is_displayed())
        self.route("13x6.")
        self.page.wait_grid(lambda g: g[5] == 13, "live again")
        self.assertEqual(self.browser.js("return window.mxSameDocument"), 1, "without a reload")

    def test_unit_stopping_and_coming_back(self):
        self.page.open()
        self.unit.stop_unit()
        self.page.wait_text("banner", lambda t: "not running" in t, "the page to say the switcher is not running")
        self.assertIn("locked", self.page.by_id("xscroll").find_element(By.CSS_SELECTOR, ".xgrid").get_attribute("class"))
        self.page.click_cell(4, 6)
        self.page.wait_text("route-msg", lambda t: "not running" in t, "the click refused on the page")
        self.unit.start_unit()
        self.browser.wait(lambda d: not self.page.by_id("banner").is_displayed(), message="the banner gone")
        self.assertEqual(self.page.text("route-msg"), "", "the refusal went with the banner")
        self.route("9x4.")
        self.page.wait_grid(lambda g: g[3] == 9, "changes shown again after the restart")
        self.unit.matrix.mark()
        self.page.click_cell(4, 6)
        self.unit.matrix.wait_route(lambda r: r[3] == 6, "routing from the page again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
