#!/usr/bin/env python3
"""A page of another site on the same host tries to queue jobs on the remote control of a user
who is logged in, in headless Chromium: an image and an auto-submitted form, both aimed at
/addurl.php. Then the user queues a job through the server's own form, which must still work.

usage: remote_cross_site.py BASE_URL ATTACK_PAGE_URL OWN_JOB_URL SCREENSHOT_DIR
Prints what it saw; exits 1 when a step did not go as expected. Whether the attack queued
anything is for the caller to check on the server.
"""
import os
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from remote_login import log_in, start_chromium, submit


def main():
    base, attack, own_job, shots = sys.argv[1:5]
    os.makedirs(shots, exist_ok=True)
    driver = start_chromium()
    try:
        log_in(driver, base)
        if not driver.find_elements(By.NAME, "urlstr"):
            print("login did not lead to the main page")
            return 1
        print("logged in")

        # The other site's page loads its image and then posts its form to the server.
        driver.get(attack)
        WebDriverWait(driver, 10).until(lambda d: d.current_url.startswith(base))
        WebDriverWait(driver, 10).until(
            lambda d: d.execute_script("return document.readyState") == "complete")
        time.sleep(0.5)
        print("the other site's form led to", driver.current_url)
        print("answered with a login form:", bool(driver.find_elements(By.NAME, "pass")))
        driver.save_screenshot(os.path.join(shots, "remote-cross-site-answer.png"))

        # The user's own form still queues a job.
        driver.get(base + "/main.htm")
        driver.find_element(By.NAME, "urlstr").send_keys(own_job)
        driver.find_element(By.NAME, "extensions").send_keys(".jpg")
        submit(driver)
        heading = driver.find_element(By.TAG_NAME, "h1").text
        print("own form:", heading)
        return 0 if heading == "Job queued" else 1
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
