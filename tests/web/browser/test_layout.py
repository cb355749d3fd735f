#!/usr/bin/python3
"""How the routing grid sits in the window, as an operator sees it: at 4 and 16 ports every
crosspoint shows without scrolling from a 1024 x 768 tablet to a 1920 x 1080 screen and
the grid uses the width it has; at 160 ports the headings take only the room their
captions need, and a grid scrolled either way shows its first column and row whole."""
import unittest

from mxbrowser import set_viewport
from mxpage import PageTest
import screenshots

# The viewports: a tablet, a 1500 x 950 window (its page gets 1500 x 807), a full HD screen.
VIEWPORTS = [(1024, 768), (1500, 807), (1920, 1080)]

ROOM = """
const s = document.getElementById('xscroll');
const view = document.getElementById('view-routing');
const grid = s.querySelector('.xgrid').getBoundingClientRect();
const css = getComputedStyle(view);
const marks = [...s.querySelectorAll('.c.on')].map((c) => {
  const b = getComputedStyle(c, '::after');
  return [parseFloat(b.width), parseFloat(b.height)];
});
return {
  overflowX: s.scrollWidth - s.clientWidth, overflowY: s.scrollHeight - s.clientHeight,
  width: grid.width,
  room: view.clientWidth - parseFloat(css.paddingLeft) - parseFloat(css.paddingRight),
  marks: marks,
};"""


class SmallMatrixFits(PageTest):
    WIDTH_USED = 0  # the share of the view's width the grid must fill

    def grid_fits(self, width, height):
        set_viewport(self.browser, width, height)
        # The grid is sized again after the window changed: every crosspoint in sight,
        # across the width it has.
        def fits(r):
            return r["overflowX"] <= 0 and r["overflowY"] <= 0 and r["width"] >= self.WIDTH_USED * r["room"]
        return self.browser.wait(lambda d: (lambda r: r if fits(r) else None)(self.browser.js(ROOM)),
                                 message="the %d-port grid to fit %d x %d" % (self.PORTS, width, height))

    def check_fits(self):
        screenshots.name_ports(self.unit, self.PORTS)
        self.route("1all.")
        self.page.open()
        for width, height in VIEWPORTS:
            with self.subTest(viewport=(width, height)):
                room = self.grid_fits(width, height)
                self.assertEqual(len(room["marks"]), self.PORTS)
                for w, h in room["marks"]:
                    self.assertAlmostEqual(w, h, delta=0.5, msg="a route mark is round in a wide cell")


class Fits16(SmallMatrixFits):
    PORTS = 16
    SIZE = (1500, 950)
    WIDTH_USED = 0.8

    def test_every_crosspoint_in_sight(self):
        self.check_fits()


class Fits4(SmallMatrixFits):
    PORTS = 4

    def test_every_crosspoint_in_sight(self):
        self.check_fits()


FIRST_IN_SIGHT = """
const s = document.getElementById('xscroll');
const off = s.querySelector('.xgrid .choff').getBoundingClientRect();
const headBottom = s.querySelector('.xgrid .xhead').getBoundingClientRect().bottom;
const col = [...s.querySelectorAll('.xgrid .ch[data-i]')].find((h) => h.getBoundingClientRect().right > off.right + 1);
const row = [...s.querySelectorAll('.xgrid .xrow:not(.xhead)')].find((r) => r.getBoundingClientRect().bottom > headBottom + 1);
const num = col.querySelector('.num').getBoundingClientRect();
return {
  input: Number(col.dataset.i), colCut: off.right - col.getBoundingClientRect().left, numCut: off.right - num.left,
  output: Number(row.dataset.o), rowCut: headBottom - row.getBoundingClientRect().top,
  moved: [s.scrollLeft, s.scrollTop],
};"""


class LargeMatrixHeadings(PageTest):
    PORTS = 160

    def head_height(self):
        return self.browser.js("return document.querySelector('.xgrid .xhead').getBoundingClientRect().height")

    def test_heading_as_tall_as_its_captions(self):
        self.route("1all.")
        self.page.open()
        self.assertLessEqual(self.head_height(), 60, "no captions: no room kept for them")
        self.unit.router_block("INPUT LABELS:", ["6 Satellite receiver"])
        self.browser.wait(lambda d: self.page.input_head(7).text.endswith("Satellite receiver"), message="the caption shown")
        cut = self.browser.js("""
            const cap = document.querySelector('.xgrid .ch[data-i="7"] .cap');
            return cap.scrollHeight - cap.clientHeight;""")
        self.assertLessEqual(cut, 0, "the caption shows whole")
        self.assertLessEqual(self.head_height(), 132)

    def test_scrolled_grid_shows_first_column_and_row_whole(self):
        self.page.open()
        # The far ends too: where a range of part cells would leave the first one cut.
        for x, y in ((1500, 2300), (37, 1000), (99999, 13), (250, 99999), (0, 0)):
            with self.subTest(scroll=(x, y)):
                self.browser.js("document.getElementById('xscroll').scrollTo(arguments[0], arguments[1])", x, y)
                seen = self.browser.wait(
                    lambda d: (lambda r: r if r["colCut"] <= 0.5 and r["rowCut"] <= 0.5 else None)(
                        self.browser.js(FIRST_IN_SIGHT)),
                    message="the grid to stop at a whole column and row after scrolling to %d, %d" % (x, y))
                self.assertLessEqual(seen["numCut"], 0.5, "input %d's number shows whole" % seen["input"])
                # It stopped near where it was sent (or at the end), not back at the start.
                ends = self.browser.js("const s = document.getElementById('xscroll');"
                                       "return [s.scrollWidth - s.clientWidth, s.scrollHeight - s.clientHeight]")
                self.assertLess(abs(seen["moved"][0] - min(x, ends[0])), 40)
                self.assertLess(abs(seen["moved"][1] - min(y, ends[1])), 40)


if __name__ == "__main__":
    unittest.main(verbosity=2)
