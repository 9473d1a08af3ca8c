#!/usr/bin/python3
"""The live bench of gaugehost.exe under Wine, driven by Linux's headless
Chromium on 127.0.0.1 with the printed token: a request without the token
is refused, the canvas equals `gaugehost panel` (the Linux build) pixel for
pixel after a slider moved Corvane's needle, and Ctrl-C (SIGINT, which Wine
hands the console program as a Ctrl-C event) stops it with exit 0.

Usage: wine_serve_test.py GAUGEHOST_EXE_RUNNER GAUGEHOST GAUGE_DIR PANEL_CFG
GAUGEHOST_EXE_RUNNER is a program that runs gaugehost.exe under Wine with its
arguments, keeping its process id. Exits 77 (skipped) when Chromium, its
driver or Selenium is not installed."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402

bs.skip_without_browser()
from selenium.webdriver.common.by import By  # noqa: E402

RUNNER, GAUGEHOST, GAUGES, PANEL = sys.argv[1:5]
check = bs.Checks()
failures = check.failures


def js(expression):
    return driver.execute_script("return " + expression)


work = tempfile.mkdtemp(prefix="gaugehost-wine-serve-")
config = os.path.join(work, "panel.cfg")
shutil.copyfile(PANEL, config)
shutil.copyfile(os.path.join(os.path.dirname(PANEL), "panel.bmp"), os.path.join(work, "panel.bmp"))

bs.become_subreaper()
bench = bs.Bench(RUNNER, config, GAUGES)
driver = bs.browser()
try:
    check(bs.http_status(bench.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % bench.port).endswith("403 Forbidden"),
          "a request without the token is refused")
    driver.get(bench.url)
    bs.wait_for("the first frames", lambda: js("gh.frames") > 10, timeout=30)

    driver.execute_script("const s = document.getElementById('token-138'); s.value = 6000;"
                          "s.dispatchEvent(new Event('input'))")
    bs.wait_for("token 138 at 6000", lambda: js("gh.tokenRows.get('138').value.textContent") == "6000")
    bs.wait_for("a frame after the change", lambda: js("gh.lastCycle") > 3)
    time.sleep(0.3)
    driver.find_element(By.ID, "pause").click()
    bs.wait_for("pause", lambda: js("gh.paused"))
    time.sleep(0.3)
    w, h = js("[canvas.width, canvas.height]")
    seen = bs.rgba_to_rows(js("gh.pixels()"), w, h, True)
    expected_png = os.path.join(work, "expected.png")
    subprocess.run([GAUGEHOST, "panel", config, "--gauges", GAUGES, "--set", "138=6000", "-o", expected_png],
                   check=True, capture_output=True)
    ew, eh, expected = bs.read_png(expected_png, alpha=True)
    check((w, h) == (ew, eh) and seen == expected,
          "the canvas equals gaugehost panel --set 138=6000, pixel for pixel, alpha included")
finally:
    bs.quit_browser(driver)
    status, err = bench.stop(signal.SIGINT, timeout=30)
    shutil.rmtree(work, ignore_errors=True)
check(status == 0, "Ctrl-C stops gaugehost.exe serve with exit 0 (exit %s, %s)" %
      (status, err.strip().replace("\r", "")[-300:]))

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("every check holds")
