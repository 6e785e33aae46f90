#!/usr/bin/env python3
"""Uses the remote control as a person would, in headless Chromium: logs in through the login
page, submits the add-URL form of the main page, expects the acknowledgement, and waits until the
status page names the job's URL. Saves screenshots of the login and main pages at desktop and
phone sizes.

usage: remote_login.py BASE_URL JOB_URL SCREENSHOT_DIR
Prints what it saw; exits 1 when a step did not go as expected.
"""
import os
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SIZES = ((1280, 800, "desktop"), (390, 844, "phone"))


def shoot(driver, folder, name):
    for width, height, label in SIZES:
        # The viewport itself at that size, as a phone shows it for the phone.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1,
            "mobile": label == "phone"})
        path = os.path.join(folder, "remote-%s-%s.png" % (name, label))
        driver.save_screenshot(path)
        print("screenshot", path)
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def submit(driver):
    """Clicks the form's button and waits until the next page has replaced this one.

    The old page's window gets a mark; the next document has a fresh window without it. Errors
    while the documents are being swapped (Chromium reports nodes of the leaving page in several
    ways) only mean "not yet".
    """
    driver.execute_script("window.trawlexLeaving = true;")
    driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

    def replaced(d):
        try:
            return d.execute_script(
                "return window.trawlexLeaving === undefined && document.readyState === 'complete';")
        except WebDriverException:
            return False

    WebDriverWait(driver, 10).until(replaced)


def log_in(driver, base):
    """The login page's form, filled in and sent as a person would."""
    driver.get(base + "/")
    driver.find_element(By.NAME, "login").send_keys("user")
    driver.find_element(By.NAME, "pass").send_keys("mako")
    submit(driver)


def start_chromium():
    """Debian's headless Chromium with a fresh profile and no traffic of its own."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-proxy-server", "--window-size=1280,800",
                 "--user-data-dir=" + tempfile.mkdtemp()):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    base, job_url, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    driver = start_chromium()
    try:
        driver.get(base + "/")
        if not driver.find_elements(By.NAME, "pass"):
            print("no login form at", driver.current_url)
            return 1
        shoot(driver, shots, "login")
        driver.find_element(By.NAME, "login").send_keys("user")
        driver.find_element(By.NAME, "pass").send_keys("mako")
        submit(driver)
        if not driver.find_elements(By.NAME, "urlstr"):
            print("login did not lead to the main page:", driver.page_source[:300])
            return 1
        print("logged in:", driver.title)
        shoot(driver, shots, "main")
        driver.find_element(By.NAME, "urlstr").send_keys(job_url)
        driver.find_element(By.NAME, "extensions").send_keys(".jpg")
        submit(driver)
        heading = driver.find_element(By.TAG_NAME, "h1").text
        print("after submitting:", heading)
        if heading != "Job queued":
            return 1
        driver.find_element(By.LINK_TEXT, "Status").click()
        deadline = time.time() + 20
        while job_url not in driver.page_source:
            if time.time() > deadline:
                print("the status page never named the job:", driver.page_source[-600:])
                return 1
            time.sleep(0.2)
            driver.get(base + "/cururl.php")
        print("status page shows", job_url)
        return 0
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
