#!/usr/bin/python3
"""Saves pictures of the operator page at 16 and 160 ports into a folder (default: the
build's screenshots/), as an operator sees it: routing, prepared changes, scenes with a
preview, captions, video wall, backup, status. Run inside tests/nsrun with MX_BIN_DIR set
(cmake --build build --target web-screenshots does both)."""
import os
import sys

from selenium.webdriver import ActionChains
from selenium.webdriver.common.by import By

from mxboard import Unit, wait_for
from mxbrowser import Browser, set_viewport
from mxpage import Page, bindir

PASSWORD = "40617293"

CAPTIONS_IN = ["Camera 1", "Camera 2", "Camera 3 wide", "Lectern PC", "Laptop HDMI", "Media player",
               "Satellite RX", "Studio B", "Graphics", "Playout A", "Playout B", "Web stream",
               "Doc camera", "Conference", "Signage", "Test pattern"]
CAPTIONS_OUT = ["Projector main", "Projector left", "Projector right", "Confidence mon", "Stage LED",
                "Foyer screen", "Record A", "Record B", "Stream encoder", "Room 2 TV", "Room 3 TV",
                "Control desk 1", "Control desk 2", "Overflow hall", "Press feed", "Spare"]


def caption_for(names, k, ports):
    base = names[k % len(names)]
    return base if ports <= len(names) else "%s %d" % (base.rsplit(" ", 1)[0], k + 1)


def name_ports(unit, ports):
    unit.router_block("INPUT LABELS:", ["%d %s" % (k, caption_for(CAPTIONS_IN, k, ports)) for k in range(ports)])
    unit.router_block("OUTPUT LABELS:", ["%d %s" % (k, caption_for(CAPTIONS_OUT, k, ports)) for k in range(ports)])


def shoot(browser, folder, name):
    path = os.path.join(folder, name)
    browser.driver.save_screenshot(path)
    print("saved", path)


def pictures(folder, ports):
    unit = Unit(bindir(), ports=ports).start()
    browser = Browser(1280, 800)
    try:
        set_viewport(browser, 1280, 800)
        page = Page(browser, unit)
        name_ports(unit, ports)
        for cmd in ("1all.", "3x1&2&3.", "5x4.", "2x5&6.", "9x7&8.", "0x16.", "save2.", "4x1.", "11x9&10&11."):
            unit.route(cmd)
        page.open()
        tag = "web-%d" % ports
        shoot(browser, folder, tag + "-routing.png")
        # The smallest screen the page is made for (and tablets), a 1500 x 950 window's
        # page and a full HD screen: the grid is sized to each.
        for width, height in ((1024, 768), (1500, 807), (1920, 1080)):
            set_viewport(browser, width, height)
            # The grid is sized again in the frame after the resize.
            browser.driver.execute_async_script(
                "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
            shoot(browser, folder, tag + "-routing-%d.png" % width)
        set_viewport(browser, 1280, 800)
        page.by_id("prepare").click()
        for output, input_ in ((2, 7), (3, 7), (6, 0), (min(ports, 12), min(ports, 14))):
            page.click_cell(output, input_)
        page.input_head(4).click()
        browser.js("document.getElementById('xscroll').scrollTo(0, 0)")
        hover = page.cell(5, 3)
        ActionChains(browser.driver).move_to_element(hover).perform()
        shoot(browser, folder, tag + "-prepare.png")
        page.by_id("cancel").click()
        page.by_id("prepare").click()
        ActionChains(browser.driver).context_click(page.output_head(3)).perform()
        browser.wait(lambda d: d.find_elements(By.CSS_SELECTOR, ".renamebox"))
        shoot(browser, folder, tag + "-rename.png")
        browser.js("document.querySelector('.renamebox input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
        if ports > 16:
            page.type_into(page.by_id("find"), "%d" % (ports - 10), enter=False)
            browser.wait(lambda d: browser.js("return document.querySelectorAll('.ch.match').length") == 1,
                         message="the port found")
            shoot(browser, folder, tag + "-find.png")
        page.show("scenes")
        browser.driver.find_element(By.CSS_SELECTOR, '#scene-list li[data-scene="2"] button').click()
        browser.wait(lambda d: page.by_id("preview").is_displayed())
        shoot(browser, folder, tag + "-scenes.png")
        page.show("captions")
        shoot(browser, folder, tag + "-captions.png")
        page.log_in(PASSWORD)
        page.wait_text("who", lambda t: t == "Installer", "the login")
        page.show("status")
        wait_for(lambda: page.by_id("st-uptime").text != "—", what="the status")
        shoot(browser, folder, tag + "-status.png")
        page.show("wall")
        shoot(browser, folder, tag + "-wall.png")
        page.show("backup")
        shoot(browser, folder, tag + "-backup.png")
        unit.stop_unit()
        page.show("routing")
        page.wait_text("banner", lambda t: "not running" in t, "the banner")
        shoot(browser, folder, tag + "-not-running.png")
    finally:
        browser.close()
        unit.close()


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(bindir(), "..", "screenshots")
    os.makedirs(folder, exist_ok=True)
    for ports in (16, 160):
        pictures(folder, ports)


if __name__ == "__main__":
    main()
