"""What the browser tests do on the page, in the page's own terms: the crosspoint grid,
the views, the dialogs. Reads what the page shows from the DOM, as an operator sees it."""
import os
import sys
import time
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from mxboard import HOLD_OFF, Unit
from mxbrowser import Browser

GRID_ROUTES = """
const rows = document.querySelectorAll('.xgrid .xrow:not(.xhead)');
return Array.from(rows, (row) => {
  const on = row.querySelector('.c.on');
  return on ? Array.prototype.indexOf.call(row.children, on) - 1 : -1;
});"""

GRID_PENDING = """
const out = {};
for (const row of document.querySelectorAll('.xgrid .xrow.pending')) {
  const cell = row.querySelector('.c.pend');
  out[row.dataset.o] = Array.prototype.indexOf.call(row.children, cell) - 1;
}
return out;"""


class Page:
    def __init__(self, browser, unit):
        self.browser = browser
        self.driver = browser.driver
        self.unit = unit

    def open(self, view="routing"):
        self.driver.get(self.unit.url + "#" + view)
        self.wait_live()

    def wait_live(self, expected=None):
        """Waits until the grid shows the live routing (expected, else what /api/state says)."""
        self.browser.wait(lambda d: self.grid_routes() == (expected or (self.unit.state() or {}).get("routes")),
                          message="the grid to show the live routing")

    def show(self, view):
        self.driver.get(self.unit.url + "#" + view)
        self.browser.wait(lambda d: d.find_element(By.ID, "view-" + view).is_displayed())

    def grid_routes(self):
        """The input marked in each output's row (0 = the Off column, -1 = none)."""
        return self.browser.js(GRID_ROUTES)

    def grid_pending(self):
        return {int(k): v for k, v in self.browser.js(GRID_PENDING).items()}

    def wait_grid(self, check, message):
        return self.browser.wait(lambda d: check(self.grid_routes()), message=message)

    def element_in_view(self, script, *args):
        node = self.browser.js(script, *args)
        self.browser.js("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", node)
        return node

    def cell(self, output, input_):
        return self.element_in_view(
            "return document.querySelectorAll('.xgrid .xrow:not(.xhead)')[arguments[0] - 1].children[arguments[1] + 1]",
            output, input_)

    def click_cell(self, output, input_):
        self.cell(output, input_).click()

    def input_head(self, input_):
        return self.element_in_view("return document.querySelector('.xgrid .ch[data-i=\"' + arguments[0] + '\"]')", input_)

    def output_head(self, output):
        return self.element_in_view(
            "return document.querySelectorAll('.xgrid .xrow:not(.xhead)')[arguments[0] - 1].firstChild", output)

    def by_id(self, name):
        return self.driver.find_element(By.ID, name)

    def text(self, name):
        return self.by_id(name).text

    def confirm(self, accept=True):
        """Answers the page's confirmation dialog; returns its question."""
        dialog = self.browser.wait(lambda d: d.find_element(By.ID, "confirm") if d.find_element(By.ID, "confirm").is_displayed() else None,
                                   message="the confirmation")
        question = self.text("confirm-text")
        dialog.find_element(By.CSS_SELECTOR, "button[value=%s]" % ("ok" if accept else "cancel")).click()
        self.browser.wait(lambda d: not d.find_element(By.ID, "confirm").is_displayed())
        return question

    def type_into(self, element, text, enter=True):
        element.click()
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(Keys.DELETE)
        element.send_keys(text)
        if enter:
            element.send_keys(Keys.ENTER)

    def wait_text(self, name, check, message):
        return self.browser.wait(lambda d: check(self.text(name)), message=message)

    def log_in(self, password):
        self.by_id("login-open").click()
        self.browser.wait(lambda d: self.by_id("login").is_displayed())
        self.type_into(self.by_id("login-password"), password)


def bindir():
    folder = os.environ.get("MX_BIN_DIR")
    if not folder:
        sys.exit("MX_BIN_DIR (the folder of mxswitch and mxweb) is not set")
    return folder


class PageTest(unittest.TestCase):
    """One unit, one web server and one browser for all tests of a file."""
    PORTS = 16
    SETUP = None
    SIZE = (1280, 800)

    @classmethod
    def setUpClass(cls):
        cls.unit = Unit(bindir(), ports=cls.PORTS, setup=cls.SETUP)
        try:
            cls.unit.start()
            cls.browser = Browser(*cls.SIZE, trust_spki=cls.unit.spki() if cls.unit.tls else None)
        except Exception:
            print(cls.unit.log_tail(), file=sys.stderr)
            cls.unit.close()
            raise
        cls.page = Page(cls.browser, cls.unit)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.browser.close()
        finally:
            web_alive = cls.unit.web is not None and cls.unit.web.poll() is None
            cls.unit.close()
        if not web_alive:
            raise AssertionError("mxweb ended during the tests")

    def run(self, result=None):
        outcome = super().run(result)
        if result and (result.failures or result.errors) and not getattr(self.__class__, "_told", False):
            self.__class__._told = True
            print(self.unit.log_tail(), file=sys.stderr)
            folder = os.environ.get("MX_FAILURE_PICTURES")
            if folder:
                os.makedirs(folder, exist_ok=True)
                self.browser.driver.save_screenshot(os.path.join(folder, self.id() + ".png"))
            try:
                for entry in self.browser.driver.get_log("browser"):
                    print("browser:", entry, file=sys.stderr)
            except WebDriverException:
                pass
        return outcome

    def route(self, text):
        """A text command on TCP 5000 that must be answered OK; returns once the matrix
        board has the routing it leaves."""
        self.unit.route(text)

    def assert_nothing_sent(self, expected, what):
        """The unit's live map and every route frame since the last mark are still expected."""
        # Absence is the point: a change the page sent would be in the live map as soon as
        # mxweb took it, and at the board one hold-off after the frame before it.
        time.sleep(HOLD_OFF + 0.5)
        self.assertEqual(self.unit.live_routes(), expected, what)
        self.assertTrue(all(r == expected for r in self.unit.matrix.routes()), what)
