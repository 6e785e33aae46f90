#!/usr/bin/env python3
"""Opens the jobs page in headless Chromium as a logged-in person would (login page, then the
main page's "Jobs" link) and waits until the page, refreshing itself, shows a running job and a
finished one with their URLs. Saves screenshots at desktop and phone sizes; checks that neither
size scrolls sideways and that the page asked for nothing but this server.

usage: jobs_page.py BASE_URL RUNNING_URL FINISHED_URL SCREENSHOT_DIR
Prints what it saw; exits 1 when a step did not go as expected.
"""
import os
import sys
import time

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_login import log_in, shoot, start_chromium  # noqa: E402


def texts(driver, list_id):
    # Read in one step: the page replaces its items on every refresh.
    return driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map(li => li.innerText);",
        "#%s li" % list_id)


def main():
    base, running_url, finished_url, shots = sys.argv[1:5]
    os.makedirs(shots, exist_ok=True)
    driver = start_chromium()
    try:
        log_in(driver, base)
        driver.find_element(By.LINK_TEXT, "Jobs").click()
        deadline = time.time() + 30
        while True:
            running, finished = texts(driver, "running"), texts(driver, "finished")
            if any(running_url in t for t in running) and any(finished_url in t for t in finished):
                break
            if time.time() > deadline:
                print("never both:", running, finished)
                return 1
            time.sleep(0.3)
        print("running:", running)
        print("finished:", finished)
        if "Done:" not in finished[0] or "pages" not in running[0]:
            print("no counts or summary shown")
            return 1
        shoot(driver, shots, "jobs")
        for width, height, label in ((1280, 800, "desktop"), (390, 844, "phone")):
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1,
                "mobile": label == "phone"})
            wide = driver.execute_script(
                "return document.documentElement.scrollWidth > window.innerWidth;")
            if wide:
                print("the page scrolls sideways at", label)
                return 1
        others = driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"
            ".filter(n => !n.startsWith(location.origin));")
        if others:
            print("asked other servers:", others)
            return 1
        print("jobs page shows a running and a finished job")
        return 0
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
