#!/usr/bin/python3
"""The live bench in a real browser: `gaugehost serve` on a copy of the
example panel, its background beside it, driven through the page by
headless Chromium; then a panel of two windows.

Usage: serve_test.py GAUGEHOST GAUGE_DIR PANEL_CFG OUTPUT_DIR
Exits 77 (skipped) when Chromium, its driver or Selenium is not installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402

bs.skip_without_browser()
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

GAUGEHOST, GAUGES, PANEL, OUT = sys.argv[1:5]
check = bs.Checks()
failures = check.failures


def js(expression):
    return driver.execute_script("return " + expression)


def send(message):
    driver.execute_script("gh.send(arguments[0])", message)


def canvas_rows(alpha=False, window=None):
    """The shown window's canvas, or that of window `window`, as rows."""
    w, h = js("[canvas.width, canvas.height]") if window is None else \
        js("[gh.windows[%d].width, gh.windows[%d].height]" % (window, window))
    pixels = js("gh.pixels()") if window is None else js("gh.pixels(%d)" % window)
    return w, h, bs.rgba_to_rows(pixels, w, h, alpha)


def screen_pixel(x, y):
    """What the page shows at canvas pixel (x, y) of the shown window: the
    canvas over the page's backdrop, as the screen has it."""
    left, top = js("[canvas.getBoundingClientRect().left, canvas.getBoundingClientRect().top]")
    zoom = js("Number(document.getElementById('zoom').value)")
    _, _, rows = bs.decode_png(driver.get_screenshot_as_png())
    sx, sy = int(left + (x + 0.5) * zoom), int(top + (y + 0.5) * zoom)
    return tuple(rows[sy][3 * sx:3 * sx + 3])


def step(n=1):
    """n cycles, one at a time, each answered by its frame."""
    for _ in range(n):
        before = js("gh.lastCycle")
        driver.find_element(By.ID, "step").click()
        bs.wait_for("a stepped frame", lambda: js("gh.lastCycle") == before + 1)


def click_panel(x, y):
    """A real mouse click on the canvas at panel pixel (x, y)."""
    overlay = driver.find_element(By.ID, "overlay")
    zoom = js("Number(document.getElementById('zoom').value)")
    w, h = js("[overlay.clientWidth, overlay.clientHeight]")
    ActionChains(driver).move_to_element_with_offset(
        overlay, int((x + 0.5) * zoom - w / 2), int((y + 0.5) * zoom - h / 2)).click().perform()


def drag_panel(x, y, dx, dy):
    overlay = driver.find_element(By.ID, "overlay")
    zoom = js("Number(document.getElementById('zoom').value)")
    w, h = js("[overlay.clientWidth, overlay.clientHeight]")
    chain = ActionChains(driver).move_to_element_with_offset(
        overlay, int((x + 0.5) * zoom - w / 2), int((y + 0.5) * zoom - h / 2))
    chain.click_and_hold().move_by_offset(dx * zoom // 2, dy * zoom // 2).move_by_offset(
        dx * zoom - dx * zoom // 2, dy * zoom - dy * zoom // 2).release().perform()


def gauge(name):
    return next(g for g in js("gh.gauges") if g["name"].startswith(name))


def mean_brightness(rows, g):
    region = bs.crop(rows, g["x"], g["y"], g["width"], g["height"])
    return sum(sum(r) for r in region) / max(1, sum(len(r) for r in region))


def set_slider(token, value):
    driver.execute_script(
        "const s = document.getElementById('token-' + arguments[0]); s.value = arguments[1];"
        "s.dispatchEvent(new Event('input'))", token, value)


def alert_open():
    try:
        alert = driver.switch_to.alert
        alert.text  # raises while there is none
        return alert
    except Exception:
        return None


work = tempfile.mkdtemp(prefix="gaugehost-serve-")
config = os.path.join(work, "panel.cfg")
shutil.copyfile(PANEL, config)
shutil.copyfile(os.path.join(os.path.dirname(PANEL), "panel.bmp"), os.path.join(work, "panel.bmp"))
original = open(config, "rb").read()

bs.become_subreaper()
bench = bs.Bench(GAUGEHOST, config, GAUGES)
driver = bs.browser()
try:
    driver.get(bench.url)
    bs.wait_for("the first frames", lambda: js("gh.frames") > 10)

    # Frames arrive in order, none missing.
    time.sleep(1.0)
    cycles = js("gh.cycles")
    check(js("gh.missing") == 0 and js("gh.outOfOrder") == 0 and
          all(b == a + 1 for a, b in zip(cycles, cycles[1:])) and len(cycles) >= 15,
          "%d frames in order with no cycle missing" % len(cycles))

    # The window's background is drawn: the windshield see-through, and the
    # page's sky over the ground shows there, behind the canvas.
    w, h, rgba = canvas_rows(alpha=True)
    windshield, panel_art = (150, 60), (8, 300)
    check((w, h) == (608, 600) and js("gh.windows[0].fixed") is True, "the window takes its background's size, 608 x 600")
    check(rgba[windshield[1]][4 * windshield[0] + 3] == 0 and rgba[panel_art[1]][4 * panel_art[0] + 3] == 255,
          "the windshield is see-through on the canvas, the panel opaque")
    sky = screen_pixel(*windshield)
    panel_seen = screen_pixel(*panel_art)
    drawn = rgba[panel_art[1]][4 * panel_art[0]:4 * panel_art[0] + 3]
    check(sky[2] > sky[0] + 40 and all(abs(a - b) <= 2 for a, b in zip(panel_seen, drawn)),
          "the sky shows through the windshield (%s), the panel as drawn (%s)" % (sky, panel_seen))

    # Token 138's slider turns Corvane's needle; the canvas equals `gaugehost panel`.
    corvane = gauge("Corvane")
    _, _, before = canvas_rows()
    set_slider(138, 6000)
    bs.wait_for("token 138 at 6000", lambda: js("gh.tokenRows.get('138').value.textContent") == "6000")
    bs.wait_for("a frame after the change", lambda: js("gh.lastCycle") > 3)
    time.sleep(0.3)
    driver.find_element(By.ID, "pause").click()
    bs.wait_for("pause", lambda: js("gh.paused"))
    time.sleep(0.2)
    w, h, after = canvas_rows()
    expected_png = os.path.join(work, "expected.png")
    subprocess.run([GAUGEHOST, "panel", config, "--gauges", GAUGES, "--set", "138=6000", "-o", expected_png],
                   check=True, capture_output=True)
    ew, eh, expected = bs.read_png(expected_png, alpha=True)
    check(bs.crop(before, corvane["x"], corvane["y"], corvane["width"], corvane["height"]) !=
          bs.crop(after, corvane["x"], corvane["y"], corvane["width"], corvane["height"]), "the slider turns Corvane's needle")
    check((w, h) == (ew, eh) and canvas_rows(alpha=True)[2] == expected,
          "the canvas equals gaugehost panel --set 138=6000, pixel for pixel, alpha included")

    # Paused: a click on Tessaly's inner lens, then stepping, lights it for exactly 10 cycles.
    tessaly = gauge("Tessaly")
    scale = tessaly["width"] / 109.0
    lens = (tessaly["x"] + int(16 * scale), tessaly["y"] + int(23 * scale))  # the white lens, in its test box

    def lens_pixels():
        return bs.crop(canvas_rows()[2], lens[0] - 6, lens[1] - 6, 12, 12)

    dark = lens_pixels()
    click_panel(*lens)
    bs.wait_for("the click's answer", lambda: js("gh.lastClick"))
    check(js("gh.lastClick.hit") is True, "the click reached Tessaly's inner lamp test box")
    lit = []
    for _ in range(14):
        step()
        lit.append(lens_pixels() != dark)
    check(lit == [True] * 10 + [False] * 4, "the inner lamp lit for exactly 10 stepped cycles: %s" % lit)

    # Hovering shows the rectangle, its cursor and its help id.
    ActionChains(driver).move_to_element(driver.find_element(By.ID, "overlay")).perform()
    send({"type": "hover", "x": lens[0], "y": lens[1]})
    bs.wait_for("a hover answer", lambda: js("gh.lastHover && gh.lastHover.x === %d && gh.lastHover" % lens[0]))
    hover = js("gh.lastHover")
    check(hover.get("rect") == [tessaly["x"] + int(1 * scale), tessaly["y"] + int(1 * scale), int(25 * scale), int(25 * scale)]
          and hover.get("help") == 0xA41C and hover.get("cursor") != -1, "hover names Tessaly's test box: %s" % hover)

    # OMI_HILO blacks out the lamps: the outer lamp lit, then the black set.
    driver.execute_script("const c = document.getElementById('choice-354'); c.value = '1'; c.dispatchEvent(new Event('change'))")
    step(2)
    lit_tessaly = bs.crop(canvas_rows()[2], tessaly["x"], tessaly["y"], tessaly["width"], tessaly["height"])
    driver.find_element(By.ID, "named-OMI_HILO").click()
    bs.wait_for("OMI_HILO at 1", lambda: js("gh.namedRows.get('OMI_HILO').value.textContent") == "1")
    step(2)
    black_tessaly = bs.crop(canvas_rows()[2], tessaly["x"], tessaly["y"], tessaly["width"], tessaly["height"])
    black_png = os.path.join(work, "black.png")
    subprocess.run([GAUGEHOST, "panel", config, "--gauges", GAUGES, "--set", "354=1", "--named", "OMI_HILO=1",
                    "-o", black_png], check=True, capture_output=True)
    expected_black = bs.crop(bs.read_png(black_png)[2], tessaly["x"], tessaly["y"], tessaly["width"], tessaly["height"])
    check(black_tessaly != lit_tessaly and black_tessaly == expected_black,
          "OMI_HILO = 1 blacks out Tessaly's lit outer lamp")
    driver.find_element(By.ID, "named-OMI_HILO").click()
    bs.wait_for("OMI_HILO at 0", lambda: js("gh.namedRows.get('OMI_HILO').value.textContent") == "0")

    # Lowering token 73 lights Halvex, and the page really plays the chime.
    halvex = gauge("Halvex")
    set_slider(73, 400)
    step(3)
    dark_rows = canvas_rows()[2]
    driver.find_element(By.ID, "pause").click()  # resume
    driver.find_element(By.ID, "sound").click()
    bs.wait_for("sound on", lambda: js("gh.sound.on"))
    set_slider(73, 10)
    time.sleep(2.5)
    lit_rows = canvas_rows()[2]
    check(bs.crop(dark_rows, halvex["x"], halvex["y"], halvex["width"], halvex["height"]) !=
          bs.crop(lit_rows, halvex["x"], halvex["y"], halvex["width"], halvex["height"]), "token 73 at 10 lights Halvex")
    peaks = js("gh.sound.peaks")
    played = js("gh.sound.nonSilent")
    pitched = [p for p in peaks if abs(p - 880) < 25 or abs(p - 660) < 25]
    check(played > 2000 and len(pitched) >= 3,
          "the chime played: %d non-silent samples, peaks %s" % (played, sorted(set(peaks))[:12]))

    # A drag and a save change exactly one line; a save after an outside edit is refused.
    driver.find_element(By.ID, "pause").click()
    bs.wait_for("pause", lambda: js("gh.paused"))
    driver.find_element(By.ID, "edit").click()
    driver.find_element(By.ID, "snap-edges").click()  # an exact drag, not snapped
    mirrow = gauge("Mirrow")
    drag_panel(mirrow["x"] + mirrow["width"] // 2, mirrow["y"] + mirrow["height"] // 2, 24, -10)
    bs.wait_for("the moved layout", lambda: gauge("Mirrow")["x"] != mirrow["x"])
    moved = gauge("Mirrow")
    check((moved["x"] - mirrow["x"], moved["y"] - mirrow["y"]) == (24, -10), "the drag moved Mirrow by (24, -10)")
    driver.find_element(By.ID, "save").click()
    bs.wait_for("the save", lambda: any("saved" in m for m in js("gh.infos")))
    saved = open(config, "rb").read()
    old_lines, new_lines = original.split(b"\n"), saved.split(b"\n")
    changed = [(a, b) for a, b in zip(old_lines, new_lines) if a != b]
    check(len(old_lines) == len(new_lines) and len(changed) == 1 and changed[0][1].startswith(b"gauge04=Mirrow!Mirrow,") and
          changed[0][1].split(b",")[1].strip() == str(moved["x"]).encode(),
          "the save rewrote exactly Mirrow's line: %s" % changed)
    check(open(config + ".bak", "rb").read() == original, "panel.cfg.bak holds the file as it was loaded")
    with open(config, "ab") as f:
        f.write(b"; someone else's edit\n")
    edited = open(config, "rb").read()
    drag_panel(moved["x"] + moved["width"] // 2, moved["y"] + moved["height"] // 2, 8, 0)
    bs.wait_for("the second move", lambda: gauge("Mirrow")["x"] != moved["x"])
    errors_before = len(js("gh.errors"))
    driver.find_element(By.ID, "save").click()
    bs.wait_for("the refusal", lambda: len(js("gh.errors")) > errors_before)
    check("changed on disk" in js("gh.errors")[-1] and open(config, "rb").read() == edited,
          "a save after an outside edit is refused and the edit kept: " + js("gh.errors")[-1])
    driver.find_element(By.ID, "edit").click()

    # An invalid message gets a clear error and changes nothing.
    errors_before = len(js("gh.errors"))
    send({"type": "set", "token": 0, "value": 5})
    bs.wait_for("the error", lambda: len(js("gh.errors")) > errors_before)
    check("token" in js("gh.errors")[-1], "an invalid message is refused: " + js("gh.errors")[-1])

    # A recorded session replays through `gaugehost run` to identical frames.
    driver.find_element(By.ID, "rec").click()
    bs.wait_for("the restart", lambda: js("gh.recording"))
    driver.find_element(By.ID, "pause").click()  # resume
    bs.wait_for("running", lambda: not js("gh.paused"))
    time.sleep(0.3)
    set_slider(138, 9000)
    time.sleep(0.4)
    driver.find_element(By.ID, "mark").click()
    bs.wait_for("the first mark", lambda: len(js("gh.marks")) == 1)
    click_panel(*lens)
    set_slider(624, 55)
    time.sleep(0.3)
    driver.find_element(By.ID, "mark").click()
    bs.wait_for("the second mark", lambda: len(js("gh.marks")) == 2)
    driver.find_element(By.ID, "recfile").clear()
    driver.find_element(By.ID, "recfile").send_keys("explore.scenario")
    driver.find_element(By.ID, "stop").click()
    bs.wait_for("the recording", lambda: js("gh.recorded"))
    scenario = os.path.join(work, "explore.scenario")
    sheet = os.path.join(work, "sheet.png")
    run = subprocess.run([GAUGEHOST, "run", scenario, "--gauges", GAUGES, "-o", sheet], capture_output=True, text=True)
    check(run.returncode == 0, "gaugehost run replays the recording: " + run.stderr.strip())
    if run.returncode == 0:
        _, _, sheet_rows = bs.read_png(sheet)
        # The recording chooses its sheet's columns; the cells run left to right, then down.
        with open(scenario) as f:
            columns = next(int(line.split()[1]) for line in f if line.startswith("columns "))
        same = []
        for k, mark in enumerate(js("gh.marks")):
            w, h = mark["width"], mark["height"]
            page = bs.rgba_to_rows(mark["pixels"], w, h)
            column, row = k % columns, k // columns
            cell = bs.crop(sheet_rows, 8 + column * (w + 8), 8 + row * (h + 28 + 8), w, h)
            same.append(cell == page)
        check(same == [True, True], "each marked frame equals its snapshot in the replay: %s" % same)

    # Only the owner is answered: without the secret every request is refused,
    # and with it a foreign Host or Origin still is.
    port = bench.port
    cookie = "Cookie: gaugehost-%d=%s\r\n" % (port, bench.token)
    check(bs.http_status(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port).endswith("403 Forbidden"),
          "a request without the secret is refused")
    check(bs.http_status(port, "GET /?token=%s HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % (bench.token, port))
          .endswith("403 Forbidden"), "a foreign Host is refused")
    upgrade = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: %s\r\n%s\r\n")
    check(bs.http_status(port, upgrade % (port, "http://evil.example", cookie)).endswith("403 Forbidden"),
          "a foreign Origin is refused")
    check(bs.http_status(port, upgrade % (port, "http://127.0.0.1:%d" % port, "")).endswith("403 Forbidden"),
          "the socket without the secret is refused")
    check(bs.http_status(port, upgrade % (port, "http://127.0.0.1:%d" % port, cookie)).endswith("101 Switching Protocols"),
          "the bench's own Origin with the secret is accepted")

    # A panel of two windows: each on its own canvas, in a tab, as `gaugehost
    # panel --window N` draws it.
    two = os.path.join(work, "two")
    os.mkdir(two)
    shutil.copyfile(os.path.join(work, "panel.bmp"), os.path.join(two, "panel.bmp"))
    lines = [l for l in original.decode().splitlines() if not l.startswith("gauge04=")]
    with open(os.path.join(two, "panel.cfg"), "w") as f:
        f.write("\n".join(lines) + "\n[Window01]\ngauge00=Mirrow!Mirrow, 10, 10\n")
    second = bs.Bench(GAUGEHOST, os.path.join(two, "panel.cfg"), GAUGES)
    try:
        driver.get(second.url)
        bs.wait_for("the two windows' frames", lambda: js("gh.frames") > 5 and js("gh.windows.length") == 2)
        driver.find_element(By.ID, "pause").click()
        bs.wait_for("pause", lambda: js("gh.paused"))
        check(driver.find_element(By.ID, "tabs").is_displayed() and
              [b.text for b in driver.find_elements(By.CSS_SELECTOR, "#tabs button")] == ["[Window00]", "[Window01]"],
              "a tab for each window")
        driver.find_element(By.ID, "tab-1").click()
        bs.wait_for("the second window shown", lambda: js("gh.active") == 1 and js("canvas.width") == js("gh.windows[1].width"))
        same = []
        for window in (0, 1):
            png = os.path.join(two, "window%d.png" % window)
            subprocess.run([GAUGEHOST, "panel", os.path.join(two, "panel.cfg"), "--gauges", GAUGES, "--window", str(window),
                            "-o", png], check=True, capture_output=True)
            pw, ph, want = bs.read_png(png, alpha=True)
            w, h, got = canvas_rows(alpha=True, window=window)
            same.append((w, h) == (pw, ph) and got == want)
        check(same == [True, True], "each window's canvas equals gaugehost panel --window N: %s" % same)
    finally:
        status, err = second.stop()
        check(status == 0, "the two-window bench stops cleanly: %s" % err.strip())

    # The page fits: at each screen size every control, the sidebar and the
    # last message are on the screen with no sideways scrolling, at the
    # largest zoom at which that holds.
    def open_at(url, width, height):
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        driver.get(url)
        bs.wait_for("the page at %d x %d" % (width, height), lambda: js("gh.frames") > 2)
        send({"type": "set", "token": 0, "value": 1})  # a message, to see the last one
        bs.wait_for("the message", lambda: js("gh.errors.length") > 0)

    OUT_OF_VIEW = """
        const els = [...document.querySelectorAll('#tools button, #tools input, #tools select, #tools label'),
                     document.querySelector('aside'), document.getElementById('holder'),
                     document.querySelector('#messages li')];
        return els.filter((e) => { const r = e.getBoundingClientRect();
            return r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight; })
          .map((e) => e.id || e.tagName + ':' + e.textContent.slice(0, 20));"""
    for width, height in ((1366, 768), (1920, 1080)):
        open_at(bench.url, width, height)
        zoom = js("document.getElementById('zoom').value")
        missing = driver.execute_script(OUT_OF_VIEW)
        sideways = js("document.documentElement.scrollWidth > innerWidth")
        bigger = js("[...document.getElementById('zoom').options].map((o) => o.value).find((v) => Number(v) > %s) || null" % zoom)
        too_big = True
        if bigger:
            driver.execute_script("const z = document.getElementById('zoom'); z.value = arguments[0]; z.dispatchEvent(new Event('change'))", bigger)
            too_big = bool(driver.execute_script(OUT_OF_VIEW)) or js("document.documentElement.scrollWidth > innerWidth")
        check(not missing and not sideways and too_big,
              "at %d x %d the page opens at zoom %s with everything in view (out of view: %s), and zoom %s would not fit"
              % (width, height, zoom, missing, bigger))
    open_at(bench.url, 1000, 700)
    cut = driver.execute_script("""
        const box = document.getElementById('box-138'), s = getComputedStyle(box);
        const c = document.createElement('canvas').getContext('2d');
        c.font = s.font;
        return c.measureText(box.placeholder).width > box.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);""")
    check(not cut and not js("document.documentElement.scrollWidth > innerWidth"),
          "at 1000 x 700 the number boxes show \"any value\" whole, with no sideways scrolling")
    check("fuel flow, pounds per hour" in js("document.getElementById('label-138').textContent") and
          "fuel flow" in js("document.getElementById('token-138').title"),
          "the sliders carry their labels: " + js("document.getElementById('label-138').textContent"))

    # A slider sends what it shows; an emptied number box changes nothing;
    # the armed faults are shown and cleared.
    set_slider(138, 9230.3276728055498)
    bs.wait_for("token 138 from the slider", lambda: js("gh.tokenRows.get('138').value.textContent") == "9230")
    driver.execute_script("const b = document.getElementById('box-138'); b.value = ' '; b.dispatchEvent(new Event('change'))")
    send({"type": "calls"})
    time.sleep(0.3)
    check(js("gh.tokenRows.get('138').value.textContent") == "9230" and js("document.getElementById('token-138').value") == "9230",
          "the slider sends 9230, as it shows it, and an emptied box leaves it")
    driver.find_element(By.ID, "fault").send_keys("lock")
    driver.find_element(By.ID, "inject").click()
    bs.wait_for("the armed fault shown", lambda: "lock" in js("document.getElementById('armed').textContent"))
    driver.find_element(By.ID, "disarm").click()
    bs.wait_for("the faults cleared", lambda: js("document.getElementById('armed').textContent") == "no faults armed")
    check(js("document.getElementById('disarm').disabled"), "an armed fault is shown, and Clear faults disarms it")

    # The layout editor on a panel without Zendor, which the folder offers:
    # typed numbers, nudges, a resize and a move, snapping, undo and redo,
    # an add and a remove, saved and checked line by line.
    ed = os.path.join(work, "edit")
    os.mkdir(ed)
    shutil.copyfile(os.path.join(work, "panel.bmp"), os.path.join(ed, "panel.bmp"))
    ed_cfg = os.path.join(ed, "panel.cfg")
    ed_lines = [l for l in original.split(b"\n") if not l.startswith(b"gauge01=Zendor")]
    with open(ed_cfg, "wb") as f:
        f.write(b"\n".join(ed_lines))
    editing = bs.Bench(GAUGEHOST, ed_cfg, GAUGES)
    try:
        open_at(editing.url, 1366, 768)
        driver.find_element(By.ID, "pause").click()
        bs.wait_for("pause", lambda: js("gh.paused"))
        driver.find_element(By.ID, "edit").click()
        bs.wait_for("the gauges of the folder", lambda: js("gh.catalogue"))
        check(js("[...document.getElementById('add-gauge').options].map((o) => o.value).includes('Zendor!Zendor')"),
              "the add list offers the folder's gauges")

        def outlined(name):
            g = gauge(name)
            return js("octx.getImageData(%d, %d, 1, 1).data[3]" % (g["x"], g["y"] + g["height"] // 2)) > 0

        def typed(field, value):
            box = driver.find_element(By.ID, field)
            box.clear()
            box.send_keys(str(value) + Keys.ENTER)

        def keys(*sequence):
            driver.execute_script("document.getElementById('overlay').focus()")
            chain = ActionChains(driver)
            for k in sequence:
                if k == "shift":
                    chain.key_down(Keys.SHIFT)
                elif k == "unshift":
                    chain.key_up(Keys.SHIFT)
                elif k == "ctrl+z":
                    chain.key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL)
                else:
                    chain.send_keys(k)
            chain.perform()

        def place(name):
            g = gauge(name)
            return (g["x"], g["y"], g["line_width"], g["line_height"])

        mirrow = gauge("Mirrow")
        click_panel(mirrow["x"] + 10, mirrow["y"] + 10)
        bs.wait_for("Mirrow selected", lambda: "Mirrow" in js("document.getElementById('selected').textContent"))
        check([js("document.getElementById('%s').value" % f) for f in ("ed-x", "ed-y", "ed-w", "ed-h")] ==
              [str(v) for v in place("Mirrow")], "the selected gauge's x, y, width and height are shown")
        start = place("Mirrow")
        typed("ed-x", 300)
        bs.wait_for("the typed x", lambda: gauge("Mirrow")["x"] == 300)
        typed("ed-y", 100)
        bs.wait_for("the typed y", lambda: gauge("Mirrow")["y"] == 100)
        check(place("Mirrow") == (300, 100) + start[2:], "typed numbers move Mirrow to (300, 100), its size kept")
        keys("shift", Keys.ARROW_RIGHT, "unshift")
        bs.wait_for("the shifted nudge", lambda: gauge("Mirrow")["x"] == 310)
        keys(Keys.ARROW_DOWN)
        bs.wait_for("the nudge", lambda: gauge("Mirrow")["y"] == 101)
        keys("ctrl+z")
        bs.wait_for("the first undo", lambda: gauge("Mirrow")["y"] == 100)
        keys("ctrl+z")
        bs.wait_for("the second undo", lambda: gauge("Mirrow")["x"] == 300)
        keys("shift", "ctrl+z", "unshift")
        bs.wait_for("the redo", lambda: gauge("Mirrow")["x"] == 310)
        check(place("Mirrow")[:2] == (310, 100), "Shift+arrow nudges 10, an arrow 1, Ctrl+Z undoes both, Ctrl+Shift+Z redoes one")

        # A resize by the corner keeps the aspect; the outlines stay after it.
        m = gauge("Mirrow")
        drag_panel(m["x"] + m["width"] - 3, m["y"] + m["height"] - 3, 24, 3)
        bs.wait_for("the resize", lambda: gauge("Mirrow")["width"] != m["width"])
        r = gauge("Mirrow")
        check(r["line_width"] > m["line_width"] and abs(r["width"] / r["height"] - m["width"] / m["height"]) < 0.03,
              "a corner drag resizes Mirrow keeping its aspect: %s -> %s" % ((m["width"], m["height"]), (r["width"], r["height"])))
        check(outlined("Mirrow") and outlined("Corvane"), "the outlines stay after a resize")

        # A plain drag of Corvane, whose line gives no size, keeps its size.
        c = gauge("Corvane")
        driver.find_element(By.ID, "snap-edges").click()
        drag_panel(c["x"] + c["width"] // 2, c["y"] + c["height"] // 2, 6, 0)
        bs.wait_for("Corvane moved", lambda: gauge("Corvane")["x"] != c["x"])
        check((gauge("Corvane")["width"], gauge("Corvane")["line_sizes"]) == (c["width"], 0),
              "a drag moves Corvane without changing its size: %d -> %d" % (c["width"], gauge("Corvane")["width"]))
        # On a grid of 16 a drag lands on it.
        driver.find_element(By.ID, "snap-grid").click()
        typed("grid-size", 16)
        c = gauge("Corvane")
        drag_panel(c["x"] + c["width"] // 2, c["y"] + c["height"] // 2, 21, 13)
        bs.wait_for("Corvane on the grid", lambda: gauge("Corvane")["x"] != c["x"])
        check(gauge("Corvane")["x"] % 16 == 0 and gauge("Corvane")["y"] % 16 == 0,
              "the grid snaps the drag: (%d, %d)" % (gauge("Corvane")["x"], gauge("Corvane")["y"]))
        driver.find_element(By.ID, "snap-grid").click()

        # Zendor added from the list and typed into place; Tessaly removed,
        # brought back by undo, removed again by redo.
        driver.execute_script("document.getElementById('add-gauge').value = 'Zendor!Zendor'")
        driver.find_element(By.ID, "add").click()
        bs.wait_for("Zendor added", lambda: any(g["name"] == "Zendor!Zendor" for g in js("gh.gauges")))
        typed("ed-x", 330)
        bs.wait_for("Zendor's x", lambda: gauge("Zendor")["x"] == 330)
        typed("ed-y", 200)
        bs.wait_for("Zendor's y", lambda: gauge("Zendor")["y"] == 200)
        t = gauge("Tessaly")
        click_panel(t["x"] + 5, t["y"] + t["height"] // 2)
        bs.wait_for("Tessaly selected", lambda: "Tessaly" in js("document.getElementById('selected').textContent"))
        driver.find_element(By.ID, "remove").click()
        bs.wait_for("Tessaly removed", lambda: len(js("gh.gauges")) == 4)
        keys("ctrl+z")
        bs.wait_for("Tessaly back", lambda: len(js("gh.gauges")) == 5)
        keys("shift", "ctrl+z", "unshift")
        bs.wait_for("Tessaly removed again", lambda: len(js("gh.gauges")) == 4)
        infos = len(js("gh.infos"))
        driver.find_element(By.ID, "save").click()
        bs.wait_for("the save", lambda: len(js("gh.infos")) > infos)
        corvane, mirrow = place("Corvane"), place("Mirrow")
        expected = []
        for line in ed_lines:
            if line.startswith(b"gauge00=Corvane"):
                line = b"gauge00=Corvane!Fuel,                %d, %d" % corvane[:2]
            elif line.startswith(b"gauge02=Tessaly"):
                continue
            elif line.startswith(b"gauge04=Mirrow"):
                line = b"gauge04=Mirrow!Mirrow,              %d, %d, %d" % mirrow[:3]
                expected.append(line)
                line = b"gauge05=Zendor!Zendor, 330, 200"
            expected.append(line)
        got = open(ed_cfg, "rb").read().split(b"\n")
        check(got == expected, "the save wrote the moves, deleted Tessaly's line and added Zendor's after Mirrow's: %s" %
              [l for l in got if l not in ed_lines])
        check(outlined("Mirrow") and outlined("Zendor"), "the outlines stay after a save")
    finally:
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        status, err = editing.stop()
        check(status == 0, "the editing bench stops cleanly: %s" % err.strip())

    driver.get(bench.url)
    bs.wait_for("the example panel again", lambda: js("gh.frames") > 5)
    driver.execute_script("const z = document.getElementById('zoom'); z.value = '1'; z.dispatchEvent(new Event('change'))")
    time.sleep(0.3)
    driver.set_window_size(1500, 1000)
    time.sleep(0.3)
    driver.save_screenshot(os.path.join(OUT, "serve_bench.png"))

    # A recording stopped under a name that is taken replaces that file only
    # once the user agrees.
    first_take = open(scenario, "rb").read()
    driver.find_element(By.ID, "recfile").clear()  # the page was loaded again since
    driver.find_element(By.ID, "recfile").send_keys("explore.scenario")
    driver.find_element(By.ID, "rec").click()
    bs.wait_for("the second recording", lambda: js("gh.recording"))
    errors_before = len(js("gh.errors"))
    for agree in (False, True):
        driver.find_element(By.ID, "stop").click()
        alert = bs.wait_for("the question", lambda: alert_open())
        check("explore.scenario exists already; replace it?" in alert.text, "the page asks first: " + alert.text)
        if agree:
            alert.accept()
        else:
            alert.dismiss()
            bs.wait_for("the refusal", lambda: len(js("gh.errors")) > errors_before)
            check(js("gh.recording") and open(scenario, "rb").read() == first_take,
                  "declined, the file stays and the recording goes on: " + js("gh.errors")[-1])
    bs.wait_for("the second recording written", lambda: not js("gh.recording"))
    check(open(scenario, "rb").read() != first_take, "agreed, the recording replaces the file")

    # The page keeps the secret where its scripts cannot read it, and a visit
    # without it in the address is answered through the cookie.
    check(bench.token not in js("document.cookie"), "the page's scripts cannot read the secret's cookie")
    driver.get("http://127.0.0.1:%d/" % port)
    check(bs.wait_for("the page again, through the cookie", lambda: js("window.gh && gh.hello !== null")),
          "a visit without the secret in the address is answered through the cookie")
finally:
    bs.quit_browser(driver)
    status, err = bench.stop()
    check(status == 0, "SIGTERM stops the bench cleanly with exit 0: %s" % err.strip())
    # The last move was never saved: it is kept beside panel.cfg, not in it.
    check("stopped with the layout not saved" in err and os.path.exists(config + ".unsaved") and
          open(config, "rb").read() == edited, "the unsaved layout is kept in panel.cfg.unsaved: %s" % err.strip())
    shutil.rmtree(work, ignore_errors=True)

print("%d checks failed" % len(failures) if failures else "all checks passed")
sys.exit(1 if failures else 0)
