#!/usr/bin/python3
"""With web/operatorlogin=1 the whole page waits behind the installer login."""
import unittest

from selenium.webdriver.common.by import By

from mxpage import PageTest

PASSWORD = "40617293"


class OperatorLogin(PageTest):
    PORTS = 16
    SETUP = {"web": {"operatorlogin": 1}}

    def test_everything_behind_the_login(self):
        self.route("2all.")
        self.browser.driver.get(self.unit.url)
        gate = self.page.by_id("gate")
        self.browser.wait(lambda d: gate.is_displayed(), message="the login asked for")
        self.assertFalse(self.page.by_id("main").is_displayed())
        self.assertEqual(self.browser.js("return document.querySelectorAll('.xgrid .c.on').length"), 0,
                         "no routing shown before the login")
        self.page.type_into(self.page.by_id("gate-password"), "00000000")
        self.page.wait_text("gate-msg", lambda t: t == "Wrong password.", "the refusal")
        self.page.type_into(self.page.by_id("gate-password"), PASSWORD)
        self.page.wait_live([2] * 16)
        self.assertFalse(gate.is_displayed())
        self.unit.matrix.mark()
        self.page.click_cell(2, 3)
        self.unit.matrix.wait_route(lambda r: r[1] == 3, "routing after the login")
        self.page.by_id("logout").click()
        self.browser.wait(lambda d: gate.is_displayed(), message="the login asked for again")
        self.browser.driver.refresh()
        self.browser.wait(lambda d: self.page.by_id("gate").is_displayed(), message="still behind the login after a reload")
        self.assertEqual(len(self.browser.driver.find_elements(By.CSS_SELECTOR, ".xgrid .c.on")), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
