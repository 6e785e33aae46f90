#!/usr/bin/env python3
"""Opens a page of an offline copy in headless Chromium with the network off and reports every
resource that failed to load or tried to leave the copy, whether the web fonts of the page's style
sheets loaded, and every image that did not render. Saves a screenshot.

usage: check_offline.py PAGE_FILE SCREENSHOT_PNG
Prints one line per problem and a summary; exits 1 when there is a problem.
"""
import json
import os
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def main():
    page, shot = os.path.abspath(sys.argv[1]), sys.argv[2]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1000,800", "--user-data-dir=" + tempfile.mkdtemp(),
                 # No network: every name fails and no proxy answers.
                 "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    problems = []
    try:
        driver.get_log("performance")  # what the browser did on its own before the page
        driver.get("file://" + page)
        driver.execute_async_script("const done = arguments[0]; document.fonts.ready.then(() => done());")
        requests = {}
        for entry in driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            params = message.get("params", {})
            if message["method"] == "Network.requestWillBeSent":
                requests[params["requestId"]] = params["request"]["url"]
            elif message["method"] == "Network.loadingFailed":
                # A failure without a request of the page's is the browser's own.
                url = requests.get(params["requestId"])
                if url and not url.startswith(("chrome:", "chrome-")):
                    problems.append("failed to load: %s (%s)" % (url, params.get("errorText")))
        # The browser's own pages (chrome:) are not the copy's business.
        ours = [u for u in requests.values() if not u.startswith(("chrome:", "chrome-"))]
        leaving = [u for u in ours if not u.startswith(("file:", "data:"))]
        problems += ["left the copy: " + u for u in leaving]
        fonts = driver.execute_script(
            "return [...document.fonts].map(f => f.family + ' ' + f.status);")
        problems += ["font not loaded: " + f for f in fonts if not f.endswith(" loaded")]
        broken = driver.execute_script(
            "return [...document.images].filter(i => !i.complete || i.naturalWidth == 0)"
            ".map(i => i.currentSrc || i.src);")
        problems += ["image not shown: " + i for i in broken]
        driver.save_screenshot(shot)
        print("%d resources loaded, %d fonts, %d images" %
              (len(ours), len(fonts),
               driver.execute_script("return document.images.length;")))
    finally:
        driver.quit()
    for p in problems:
        print(p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
