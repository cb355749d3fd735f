#!/usr/bin/python3
"""The operator page at 160 ports (25,600 crosspoints) in a real browser, against the real
unit and mxweb: the grid builds whole, scrolls with its headings in sight, finds a port,
routes from a far corner and follows outside changes."""
import unittest

from selenium.webdriver.common.by import By

from mxpage import PageTest


class LargeMatrix(PageTest):
    PORTS = 160

    def setUp(self):
        self.route("1all.")
        self.page.open()
        self.unit.matrix.mark()

    def test_grid_is_whole(self):
        count = self.browser.js("return document.querySelectorAll('.xgrid .c').length")
        self.assertEqual(count, 160 * 161)
        self.assertEqual(self.page.grid_routes(), [1] * 160)

    def test_far_crosspoint_routes_with_headings_in_sight(self):
        cell = self.page.cell(150, 140)
        cell.click()
        routes = self.unit.matrix.wait_route(lambda r: r[149] == 140, "output 150 on input 140 at the matrix board")
        self.assertEqual(routes[:149] + routes[150:], [1] * 159, "only output 150 changed")
        self.page.wait_grid(lambda g: g[149] == 140, "the grid to mark it")
        # The sticky headings stay at the edges of the scrolled grid.
        edges = self.browser.js("""
            const box = document.getElementById('xscroll').getBoundingClientRect();
            const head = document.querySelector('.xgrid .ch[data-i="140"]').getBoundingClientRect();
            const row = document.querySelectorAll('.xgrid .xrow:not(.xhead)')[149].firstChild.getBoundingClientRect();
            const scroller = document.getElementById('xscroll');
            return [head.top - box.top, row.left - box.left, scroller.scrollTop > 0, scroller.scrollLeft > 0];""")
        self.assertLessEqual(abs(edges[0]), 2, "the input headings stick to the top")
        self.assertLessEqual(abs(edges[1]), 2, "the output headings stick to the left")
        self.assertEqual(edges[2:], [True, True], "the grid was scrolled to reach the cell")

    def test_find_by_number_scrolls_to_the_port(self):
        self.browser.js("document.getElementById('xscroll').scrollTo(0, 0)")
        self.page.type_into(self.page.by_id("find"), "133", enter=False)
        self.browser.wait(lambda d: self.browser.js("return document.getElementById('xscroll').scrollLeft") > 0,
                          message="the grid scrolled to input 133")
        visible = self.browser.js("""
            const box = document.getElementById('xscroll').getBoundingClientRect();
            const head = document.querySelector('.xgrid .ch[data-i="133"]').getBoundingClientRect();
            return head.left >= box.left && head.right <= box.right;""")
        self.assertTrue(visible, "input 133's heading is in sight")
        self.assertEqual(self.browser.js("return document.querySelectorAll('.ch.match').length"), 1)
        self.assertEqual(self.page.text("find-count"), "1 in, 1 out")
        self.page.by_id("find").send_keys("\ue00c")  # Escape clears the search
        self.browser.wait(lambda d: self.browser.js("return document.querySelectorAll('.match').length") == 0,
                          message="the marks cleared")

    def test_outside_changes_show(self):
        self.route("160x1&80&160.")
        self.page.wait_grid(lambda g: g[0] == 160 and g[79] == 160 and g[159] == 160, "input 160 on three outputs")
        self.route("0all.")
        self.page.wait_grid(lambda g: g == [0] * 160, "every output off")
        self.assertEqual(len(self.browser.driver.find_elements(By.CSS_SELECTOR, ".xgrid .coff.on")), 160)


if __name__ == "__main__":
    unittest.main(verbosity=2)
