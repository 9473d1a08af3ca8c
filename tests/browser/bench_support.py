"""Shared by the live bench's browser tests and its benchmark: starting
and stopping `gaugehost serve`, a headless Chromium on the page, the
tests' checks, and reading pictures."""
import base64
import ctypes
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

SKIP = 77


def skip_without_browser():
    """Exits 77 (skipped) with a message when Chromium or Selenium is missing."""
    missing = [p for p in ("/usr/bin/chromium", "/usr/bin/chromedriver") if not os.path.exists(p)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        print("browser test skipped: %s not installed (script/bootstrap browser installs them)" % ", ".join(missing))
        sys.exit(SKIP)


def become_subreaper():
    """Chromium's helpers are reparented here when it quits, and reaped."""
    PR_SET_CHILD_SUBREAPER = 36
    try:
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class Bench:
    """`gaugehost serve` on a free port."""

    def __init__(self, gaugehost, config, gauges, *extra):
        self.proc = subprocess.Popen([gaugehost, "serve", config, "--gauges", gauges, "--port", "0", *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if "http://" not in line:
            raise RuntimeError("serve did not start: " + line + self.proc.stderr.read())
        self.url = line[line.index("http://"):].strip()
        address = urllib.parse.urlsplit(self.url)
        self.port = address.port
        self.token = urllib.parse.parse_qs(address.query)["token"][0]

    def stop(self, stop_signal=signal.SIGTERM, timeout=20):
        """Sends `stop_signal`, waits up to `timeout` seconds (then kills);
        the exit code and what the bench wrote on stderr."""
        self.proc.send_signal(stop_signal)
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, err


def http_status(port, request):
    """The status line the bench answers `request` with."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(request.encode())
        return s.recv(200).split(b"\r\n", 1)[0].decode()


class Checks:
    """A test's checks: each said on a line of its own, ok or FAIL, and the
    failed ones kept in `failures`."""

    def __init__(self):
        self.failures = []

    def __call__(self, condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            self.failures.append(what)


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="gaugehost-chromium-")
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
                 "--window-size=1500,1400", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.profile_dir = profile
    return driver


def quit_browser(driver):
    driver.quit()
    shutil.rmtree(driver.profile_dir, ignore_errors=True)
    reap()


def wait_for(what, check, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def read_png(path, alpha=False):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG; with
    `alpha`, rows of RGBA bytes, alpha 255 where the PNG has none."""
    return decode_png(open(path, "rb").read(), alpha, path)


def decode_png(data, alpha=False, name="the picture"):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", name + " is not a PNG"
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "unsupported PNG"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        if alpha:
            rows.append(bytes(line) if channels == 4 else rgba_of_rgb(line))
        else:
            rows.append(bytes(line) if channels == 3 else rgb_of_rgba(line))
    return width, height, rows


def rgba_of_rgb(line):
    rgba = bytearray(b"\xff" * (len(line) // 3 * 4))
    for k in range(3):
        rgba[k::4] = line[k::3]
    return bytes(rgba)


def rgb_of_rgba(line):
    rgb = bytearray(len(line) // 4 * 3)
    for k in range(3):
        rgb[k::3] = line[k::4]
    return bytes(rgb)


def rgba_to_rows(b64, width, height, alpha=False):
    """Rows of RGB bytes from the page's base64 RGBA pixels; with `alpha`, of RGBA bytes."""
    raw = base64.b64decode(b64)
    rows = []
    for y in range(height):
        row = raw[y * width * 4:(y + 1) * width * 4]
        rows.append(row if alpha else rgb_of_rgba(row))
    return rows


def crop(rows, x, y, width, height):
    return [r[3 * x:3 * (x + width)] for r in rows[y:y + height]]
