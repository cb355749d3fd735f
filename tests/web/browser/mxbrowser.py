"""Headless chromium driven by selenium, set up the way the browser tests, the screenshot
tool and the page benchmark need it: a new empty profile, nothing fetched from outside."""
import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

DEADLINE = 30  # seconds; generous for loaded machines


def find_program(setting, names):
    """The program from an environment setting, else the first of names on PATH."""
    path = os.environ.get(setting)
    if path:
        return path
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    raise RuntimeError("none of %s found on PATH; set %s" % (", ".join(names), setting))


class Browser:
    # trust_spki: the base64 SHA-256 of a server key whose certificate is taken although
    # nobody signed it (the unit's own), and no other.
    def __init__(self, width=1280, height=800, trust_spki=None):
        self.profile = tempfile.mkdtemp(prefix="mx-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("MX_CHROMIUM", ["chromium", "chromium-browser", "google-chrome"])
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--disable-dev-shm-usage", "--user-data-dir=" + self.profile,
                    "--window-size=%d,%d" % (width, height)):
            options.add_argument(arg)
        if trust_spki:
            options.add_argument("--ignore-certificate-errors-spki-list=" + trust_spki)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        service = Service(executable_path=find_program("MX_CHROMEDRIVER", ["chromedriver"]))
        self.driver = webdriver.Chrome(service=service, options=options)

    def wait(self, condition, timeout=DEADLINE, message=""):
        """Waits until condition(driver) is true; returns its value."""
        return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(condition, message)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


def set_viewport(browser, width, height):
    """Fixes the page's own viewport (the window size of headless chromium includes none of
    the page's area rules), so that pictures are exactly width x height."""
    browser.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
