#!/usr/bin/python3
"""The Events view: a change shows with its way in, the filters pick rows, and Undo takes
the change back at the matrix board, recorded as the page's. The status page's SW-P-08 line."""
import os
import socket
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from mxpage import PageTest


class EventsView(PageTest):
    PORTS = 16

    def rows(self):
        """The view's rows, newest first: (seq, way, who, what, has an Undo button)."""
        return self.browser.js("""
            return [...document.querySelectorAll('#ev-rows tr')].map((tr) => [
              Number(tr.dataset.seq), tr.dataset.way, tr.cells[4].textContent, tr.cells[5].textContent,
              Boolean(tr.querySelector('button'))]);""")

    def wait_row(self, check, message):
        def found():
            return next((r for r in self.rows() if check(r)), None)
        return self.browser.wait(lambda d: found(), message=message)

    def test_change_shows_and_undo_takes_it_back(self):
        self.route("1all.")
        self.page.open("events")
        self.unit.matrix.mark()
        self.assertEqual(self.unit.command("5x2&3."), "OK.")
        self.unit.wait_board([1, 5, 5] + [1] * 13)
        change = self.wait_row(lambda r: r[1] == "tcp" and "→" in r[3], "the TCP change in the view")
        self.assertTrue(change[2].startswith("127.0.0.1:"), change)
        self.assertIn("2: 1 → 5", change[3])
        self.assertIn("3: 1 → 5", change[3])
        self.assertTrue(change[4], "an Undo button on a routing change")
        self.assertEqual(self.rows()[0][0], change[0], "newest first")

        self.unit.matrix.mark()
        self.browser.driver.find_element(By.CSS_SELECTOR, '#ev-rows tr[data-seq="%d"] button' % change[0]).click()
        # Both outputs back in one frame.
        self.unit.matrix.wait_route(lambda r: r == [1] * 16, "the undo at the matrix board")
        self.assertEqual(self.unit.matrix.routes()[0], [1] * 16, "no part of the undo first")
        undo = self.wait_row(lambda r: r[1] == "web" and r[0] > change[0], "the undo in the view")
        self.assertRegex(undo[2], r"^127\.0\.0\.1:[0-9]+/operator$")
        self.assertIn("2: 5 → 1", undo[3])
        self.page.wait_text("ev-msg", lambda t: ("Event %d taken back" % change[0]) in t, "the undo said")

        # Taking the same change back again is refused with the log's reason.
        self.browser.driver.find_element(By.CSS_SELECTOR, '#ev-rows tr[data-seq="%d"] button' % change[0]).click()
        self.page.wait_text("ev-msg", lambda t: "changed by event %d" % undo[0] in t, "the refusal")
        self.assertEqual(self.unit.live_routes(), [1] * 16)

        Select(self.page.by_id("ev-way")).select_by_value("web")
        self.browser.wait(lambda d: self.rows() and all(r[1] == "web" for r in self.rows()), message="web rows only")
        Select(self.page.by_id("ev-way")).select_by_value("")
        Select(self.page.by_id("ev-output")).select_by_value("4")
        self.browser.wait(lambda d: not any(r[0] in (change[0], undo[0]) for r in self.rows()),
                          message="output 4's rows only")
        Select(self.page.by_id("ev-output")).select_by_value("3")
        self.browser.wait(lambda d: {change[0], undo[0]} <= {r[0] for r in self.rows()}, message="output 3's rows")
        folder = os.environ.get("MX_PICTURES")
        if folder:
            Select(self.page.by_id("ev-output")).select_by_value("")
            self.browser.driver.save_screenshot(os.path.join(folder, "events.png"))

    def test_status_shows_swp08(self):
        self.page.show("status")
        self.page.wait_text("st-swp08", lambda t: t == "on, port 8910, 0 clients connected", "the SW-P-08 line")
        with socket.create_connection(("127.0.0.1", 8910), timeout=5):
            self.page.wait_text("st-swp08", lambda t: t == "on, port 8910, 1 client connected", "its client counted")
            folder = os.environ.get("MX_PICTURES")
            if folder:
                self.browser.driver.save_screenshot(os.path.join(folder, "status.png"))
        self.page.wait_text("st-swp08", lambda t: t == "on, port 8910, 0 clients connected", "its client gone")


if __name__ == "__main__":
    unittest.main(verbosity=2)
