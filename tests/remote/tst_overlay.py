#!/usr/bin/python3
"""The overlay graphics in a real browser (headless Chromium driven by Selenium).

Starts the desk (argument 1: the tavoria program) in a folder of its own with two
captions and the remote control on a free port of 127.0.0.1, opens /overlay/ (all
four graphics) as a browser source would, with a transparent default background,
and checks: the picture is transparent outside the graphics; a caption published
through the API comes in, a replacement goes out and comes in with its texts
changed only out of sight (a push of the same caption changes nothing), a long
name is made smaller and a long talk wraps, nothing cut; the countdown shows its
starting value, each second to 00:00, the end message, and goes off air on stop
and clear; the clock and the marquee go off air and back; the marquee enters at
the band's right edge; without movement when the viewer asks for less motion; the
page, left open while the desk is restarted, keeps the clock going, shows a
caption published after the restart and no countdown. Then a desk with a token
and a broken theme: a page without the token stays transparent and tells why in
the console; the page written as a local file exists while the desk is down,
connects when it comes, and shows the themed lower third. Runs offline; exits 77
(skipped) when the browser, its driver or Selenium is missing.

With TAVORIA_OVERLAY_SHOTS=<folder> it also leaves there a picture of each graphic
over a test picture (docs/).
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_support import (SKIP, api, clean_up, free_port, start_browser,  # noqa: E402
                             start_desk, stop_desk, wait_for, write_config)


WATCH_LOWER = """
window.lowerLog = [];
const box = document.getElementById('lowerthird');
const opacity = () => Number(getComputedStyle(box).opacity);
new MutationObserver(() => {
  lowerLog.push(['text', document.getElementById('lt-speaker').textContent, opacity()]);
}).observe(document.getElementById('lt-speaker'), {childList: true, characterData: true,
                                                    subtree: true});
new MutationObserver(() => {
  const on = box.classList.contains('on') ? 'on' : 'off';
  const last = lowerLog.filter(e => e[0] === 'class').pop();
  if (!last || last[1] !== on) lowerLog.push(['class', on, opacity()]);
}).observe(box, {attributes: true, attributeFilter: ['class']});
"""

WATCH_COUNTDOWN = """
window.countdownSeen = [];
new MutationObserver(() => {
  const t = document.getElementById('cd-text').textContent;
  if (countdownSeen[countdownSeen.length - 1] !== t) countdownSeen.push(t);
}).observe(document.getElementById('cd-text'), {childList: true, characterData: true,
                                                 subtree: true});
"""

LONG_NAME = "María José Fernández de Córdoba y Martínez de la Vega Santísima"
LONG_TALK = ("La radio comunitaria en los barrios: cómo se organizan las emisoras pequeñas, "
             "quién las sostiene, qué cuentan y por qué siguen al aire después de treinta años")

FITTED = """
const out = {box: document.getElementById('lowerthird').offsetWidth};
for (const id of ['lt-speaker', 'lt-talk']) {
  const el = document.getElementById(id);
  const cs = getComputedStyle(el);
  out[id] = {size: parseFloat(cs.fontSize), wrap: el.classList.contains('wrap'),
             scroll: el.scrollWidth, client: el.clientWidth, height: el.offsetHeight,
             overflow: cs.textOverflow};
}
return out;
"""

THEME_PAGE = """<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<link rel="stylesheet" href="/overlay/overlay.css{{query}}">
<link rel="stylesheet" href="/overlay/lowerthird.css{{query}}">
<script src="/overlay/overlay.js{{query}}" defer></script>
</head>
<body>
<div id="stage">
<div id="lowerthird" class="graphic"><div id="lt-speaker"></div><div id="lt-talk"></div></div>
</div>
</body>
</html>
"""


def check_replacements(log, outs):
    """The speaker's text changed only while the box was out (opacity 0); the box
    went out and in by turns, ending in; `outs`: how many times it went out."""
    texts = [e for e in log if e[0] == "text"]
    classes = [e[1] for e in log if e[0] == "class"]
    assert texts, log
    for e in texts:
        assert e[2] < 0.02, f"text changed at opacity {e[2]}: {log}"
    assert classes and classes[-1] == "on", log
    assert all(a != b for a, b in zip(classes, classes[1:])), log
    if outs is not None:
        assert classes == ["off", "on"] * outs, log


def read(work, name):
    with open(os.path.join(work, name), encoding="utf-8") as f:
        return f.read()


def png_rgba(data):
    """Width, height and rows of RGBA bytes of an 8-bit RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8 and color == 6, ("not 8-bit RGBA", depth, color)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def main():
    # The desk runs in a folder of its own: a relative path is taken from here.
    tavoria = os.path.abspath(sys.argv[1])
    try:
        from selenium.webdriver.common.by import By
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP

    work = tempfile.mkdtemp(prefix="tavoria-overlay-")
    profile = tempfile.mkdtemp(prefix="tavoria-chromium-")
    desk = None
    browser = None
    try:
        captions = [("Ana Pérez", "Radio y vídeo en directo", ""),
                    ("José Ruiz", "Cierre", "Sala 2 · 18:00")]
        port = free_port()
        write_config(work, port, captions=captions)
        desk = start_desk(tavoria, work)
        wait_for(lambda: api(port, "/api/state"), 20, "the desk's API")

        browser, missing = start_browser(profile, 960, 540)
        if browser is None:
            print("SKIP: " + missing)
            return SKIP
        browser.get(f"http://127.0.0.1:{port}/overlay/")
        # A browser source of exactly 960x540: the 1920x1080 stage at half size.
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": 960, "height": 540, "deviceScaleFactor": 1,
                                 "mobile": False})
        browser.execute_cdp_cmd("Emulation.setDefaultBackgroundColorOverride",
                                {"color": {"r": 0, "g": 0, "b": 0, "a": 0}})
        js = browser.execute_script
        wait_for(lambda: js("return window.tavoriaOverlay && tavoriaOverlay.received > 0"), 10,
                 "the first state on the page")
        text = lambda element_id: browser.find_element(By.ID, element_id).text
        opacity = lambda element_id: float(js(
            "return getComputedStyle(document.getElementById(arguments[0])).opacity",
            element_id))

        # The clock shows what hora.txt holds (both change once a second).
        wait_for(lambda: text("ck-text") != "" and text("ck-text") == read(work, "hora.txt"), 10,
                 "the clock to show hora.txt")
        wait_for(lambda: opacity("clock") == 1, 5, "the clock to be in")

        # Transparent outside the graphics; the clock's box itself is painted.
        assert js("return getComputedStyle(document.body).backgroundColor") == "rgba(0, 0, 0, 0)"
        width, height, rows = png_rgba(browser.get_screenshot_as_png())
        assert (width, height) == (960, 540), (width, height)
        alpha = lambda x, y: rows[y][x * 4 + 3]
        for x, y in [(0, 0), (480, 270), (959, 539), (10, 530), (480, 10), (200, 300)]:
            assert alpha(x, y) == 0, f"pixel {x},{y} is not transparent ({alpha(x, y)})"
        box = js("const r = document.getElementById('clock').getBoundingClientRect();"
                 "return [r.left, r.top, r.right, r.bottom];")
        cx, cy = int((box[0] + box[2]) / 2), int((box[1] + box[3]) / 2)
        assert alpha(cx, cy) > 0, "the clock's box is not in the picture"
        # Inside the title-safe area (5 % of each side), scaled with the page.
        assert box[0] >= 48 and box[1] >= 27 and box[2] <= 960 - 48, box

        # A caption published through the API comes in with its texts; empty
        # details hide their line; "clear" takes it out.
        api(port, "/api/captions/1/publish", "POST")
        wait_for(lambda: text("lt-speaker") == "Ana Pérez" and opacity("lowerthird") == 1, 5,
                 "the lower third to come in")
        assert text("lt-talk") == "Radio y vídeo en directo", text("lt-talk")
        assert not browser.find_element(By.ID, "lt-details").is_displayed()
        # Replaced: out, new texts while out of sight, in. The same caption pushed
        # again (and the clock's push every second) neither restarts nor shortens it.
        js(WATCH_LOWER)
        api(port, "/api/captions/2/publish", "POST")
        api(port, "/api/captions/2/publish", "POST")
        wait_for(lambda: text("lt-speaker") == "José Ruiz" and opacity("lowerthird") == 1, 5,
                 "the second caption")
        assert text("lt-details") == "Sala 2 · 18:00", text("lt-details")
        seen = js("return tavoriaOverlay.received")
        wait_for(lambda: js("return tavoriaOverlay.received") >= seen + 2, 10,
                 "two more pushes of the state")
        check_replacements(js("return window.lowerLog"), 1)
        # Replaced again and again faster than the box goes out: the texts still
        # change only while it is out, and it ends on the last caption, in.
        js("window.lowerLog = []")
        for row in (1, 2, 1):
            api(port, f"/api/captions/{row}/publish", "POST")
        wait_for(lambda: text("lt-speaker") == "Ana Pérez" and opacity("lowerthird") == 1 and
                 js("return tavoriaOverlay.state.caption.speaker") == "Ana Pérez", 10,
                 "the last of three captions")
        check_replacements(js("return window.lowerLog"), None)

        # A long name is made smaller to fit, a long talk wraps; nothing is cut.
        api(port, "/api/captions", "POST", {"speaker": LONG_NAME, "talk": LONG_TALK})
        api(port, "/api/captions/3/publish", "POST")
        wait_for(lambda: text("lt-speaker") == LONG_NAME and opacity("lowerthird") == 1, 10,
                 "the long caption")
        fitted = js(FITTED)
        box_width = fitted.pop("box")
        assert box_width <= 1728.5, box_width
        speaker, talk = fitted["lt-speaker"], fitted["lt-talk"]
        assert 0.7 * 60 - 0.5 <= speaker["size"] < 60 and not speaker["wrap"], speaker
        assert speaker["scroll"] <= speaker["client"] + 1, speaker
        assert talk["wrap"] and abs(talk["size"] - 0.7 * 40) < 0.5, talk
        assert talk["height"] > 1.5 * talk["size"] * 1.25, talk
        for line in fitted.values():
            assert line["overflow"] != "ellipsis", line
        api(port, "/api/captions/clear", "POST")
        wait_for(lambda: opacity("lowerthird") == 0, 5, "the lower third to go out")
        assert read(work, "ponente.txt") == ""

        # The countdown: its starting value at once, each second down to 00:00,
        # then the end message, as conteo.txt; stopped after the end, off air.
        js(WATCH_COUNTDOWN)
        api(port, "/api/countdown/start", "POST", {"time": "00:03"})
        end = "Bienvenidos al Programa..."
        wait_for(lambda: text("cd-text") == end, 15, "the end message")
        assert read(work, "conteo.txt") == end
        shown = js("return window.countdownSeen")
        assert shown == ["00:03", "00:02", "00:01", "00:00", end], shown
        api(port, "/api/countdown/stop", "POST")
        wait_for(lambda: opacity("countdown") == 0, 5, "the countdown to go off air")
        assert read(work, "conteo.txt") == ""
        # Running, then taken off air by "clear".
        api(port, "/api/countdown/start", "POST", {"time": "00:30"})
        wait_for(lambda: text("cd-text") == "00:30" and opacity("countdown") == 1, 5,
                 "the countdown's starting value")
        api(port, "/api/countdown/clear", "POST")
        wait_for(lambda: opacity("countdown") == 0, 5, "the countdown cleared")
        assert not api(port, "/api/state")["countdown"]["running"]

        # The clock off air and back.
        api(port, "/api/clock/clear", "POST")
        wait_for(lambda: opacity("clock") == 0, 5, "the clock to go off air")
        assert read(work, "hora.txt") == ""
        api(port, "/api/clock/show", "POST")
        wait_for(lambda: opacity("clock") == 1 and text("ck-text") != "", 5, "the clock back")

        # The marquee: one item per line, moving.
        api(port, "/api/marquee", "POST", {"text": "Primera noticia\nSegunda\nTercera"})
        wait_for(lambda: js("return document.querySelectorAll('.mq-round')[0]"
                            ".querySelectorAll('.mq-item').length") == 3, 5, "three items")
        items = js("return [...document.querySelectorAll('.mq-round')[0].children]"
                   ".map(e => e.textContent)")
        assert items == ["Primera noticia", "Segunda", "Tercera"], items
        where = lambda: js("return document.getElementById('mq-track').getBoundingClientRect().left")
        first = where()
        wait_for(lambda: where() < first - 5, 5, "the marquee to move left")
        # It enters at the band's right edge (its first movement starts there), and
        # the band's ends fade.
        entry = js("const a = document.getElementById('mq-track').getAnimations();"
                   "const band = document.getElementById('marquee').clientWidth;"
                   "return [a.length, a[0].effect.getKeyframes()[0].transform, band,"
                   " a[1].effect.getTiming().delay, getComputedStyle("
                   "document.getElementById('marquee')).webkitMaskImage];")
        assert entry[0] == 2 and entry[1] == f"translateX({entry[2]}px)", entry
        assert entry[3] > 0 and entry[4].startswith("linear-gradient"), entry
        api(port, "/api/marquee/clear", "POST")
        wait_for(lambda: opacity("marquee") == 0, 5, "the marquee off air")
        assert read(work, "marquesina.txt") == ""
        api(port, "/api/marquee", "POST", {"text": "Primera noticia\nSegunda\nTercera"})
        wait_for(lambda: opacity("marquee") == 1, 5, "the marquee back")

        shots = os.environ.get("TAVORIA_OVERLAY_SHOTS")
        if shots:
            take_pictures(browser, port, shots)

        # Less motion asked for: the graphics come in without moving, the marquee
        # shows its items one at a time, still.
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
        wait_for(lambda: js("return document.getElementById('marquee').classList"
                            ".contains('still')"), 5, "the still marquee")
        assert js("return document.getAnimations().length") == 0
        assert js("return getComputedStyle(document.getElementById('lowerthird'))"
                  ".transitionDuration") == "0s"
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

        # The desk restarted: the page reconnects by itself and shows what the
        # restarted desk publishes, without a reload. Meanwhile the clock keeps
        # time on its own; the countdown's end message does not come back.
        api(port, "/api/countdown/start", "POST", {"time": "00:01"})
        wait_for(lambda: text("cd-text") == end, 10, "the end message before the restart")
        js("window.notReloaded = true")
        stop_desk(desk)
        desk = None
        wait_for(lambda: not js("return tavoriaOverlay.connected"), 10, "the page to notice")
        before = text("ck-text")
        wait_for(lambda: text("ck-text") != before, 10, "the clock to go on without the desk")
        assert text("ck-text") != "" and opacity("clock") == 1
        desk = start_desk(tavoria, work)
        wait_for(lambda: api(port, "/api/state"), 20, "the restarted desk's API")
        back = time.monotonic()
        wait_for(lambda: js("return tavoriaOverlay.connected"), 10, "the page to reconnect")
        print(f"reconnected {time.monotonic() - back:.2f} s after the desk answered")
        api(port, "/api/captions/1/publish", "POST")
        wait_for(lambda: text("lt-speaker") == "Ana Pérez" and opacity("lowerthird") == 1, 5,
                 "the caption published after the restart")
        assert js("return window.notReloaded === true"), "the page was reloaded"
        wait_for(lambda: opacity("countdown") == 0, 5, "no countdown after the restart")
        assert js("return tavoriaOverlay.state.countdown") == ""

        stop_desk(desk)
        desk = None
        token_desk_and_local_pages(tavoria, browser, By)
        print("PASS: the overlay graphics follow the desk")
        return 0
    finally:
        clean_up(browser, desk, work, profile)


def token_desk_and_local_pages(tavoria, browser, By):
    """A desk with a token and a designer's theme: a page without the token stays
    transparent and says why in the console; the page written as a local file
    exists while the desk is down, connects once it is up, and follows a theme
    whose style sheet is broken and whose page lacks an element."""
    work = tempfile.mkdtemp(prefix="tavoria-overlay-token-")
    desk = None
    token = "s3cret-overlay-token"
    js = browser.execute_script
    try:
        themes = os.path.join(work, "overlays")
        os.makedirs(themes)
        with open(os.path.join(themes, "lowerthird.css"), "w", encoding="utf-8") as f:
            # A good rule, a broken one, and a block left open at the end.
            f.write("#lt-speaker { color: rgb(255, 0, 0); }\n#lowerthird { left: 0 top: 0 }\n"
                    "@media screen { #lowerthird {\n")
        with open(os.path.join(themes, "lowerthird.html"), "w", encoding="utf-8") as f:
            f.write(THEME_PAGE)
        port = free_port()
        write_config(work, port, captions=[("Ana Pérez", "Apertura", "Sala 1")], token=token)
        desk = start_desk(tavoria, work)
        wait_for(lambda: api(port, "/api/state", token=token), 20, "the desk's API")

        # Without the token: the page and its files load, the live data is refused;
        # the page stays transparent and tells why in the console only.
        browser.get(f"http://127.0.0.1:{port}/overlay/lowerthird")
        wait_for(lambda: "token" in js("return tavoriaOverlay.problem"), 10,
                 "the page to tell the token is missing")
        assert js("return tavoriaOverlay.received") == 0
        logs = [entry["message"] for entry in browser.get_log("browser")]
        assert any("la mesa pide un token" in m for m in logs), logs
        assert_transparent(browser)

        # The local pages: written at start, owner-only with the token in them.
        local = os.path.join(work, "overlay", "lowerthird.html")
        for page in ["index", "lowerthird", "clock", "countdown", "marquee"]:
            mode = os.stat(os.path.join(work, "overlay", page + ".html")).st_mode & 0o777
            assert mode == 0o600, (page, oct(mode))
        stop_desk(desk)
        desk = None
        browser.get("file://" + local)
        wait_for(lambda: "no se puede conectar" in js("return tavoriaOverlay.problem"), 10,
                 "the local page to tell the desk is away")
        assert_transparent(browser)
        desk = start_desk(tavoria, work)
        wait_for(lambda: js("return tavoriaOverlay.connected"), 20, "the local page to connect")
        api(port, "/api/captions/1/publish", "POST", token=token)
        text = lambda element_id: browser.find_element(By.ID, element_id).text
        style = lambda element_id, prop: js(
            "return getComputedStyle(document.getElementById(arguments[0]))[arguments[1]]",
            element_id, prop)
        wait_for(lambda: text("lt-speaker") == "Ana Pérez" and style("lowerthird", "opacity") == "1",
                 10, "the caption on the themed local page")
        # The theme's rules come after the built-in ones; its broken rule leaves the
        # built-in place of the box.
        assert style("lt-speaker", "color") == "rgb(255, 0, 0)", style("lt-speaker", "color")
        assert style("lowerthird", "left") == "96px", style("lowerthird", "left")
        assert text("lt-talk") == "Apertura"
        # The desk's font reached the page.
        wait_for(lambda: js("return [...document.fonts].some(f => f.family.includes('Tavoria Sans')"
                            " && f.weight === '700' && f.status === 'loaded')"), 10,
                 "the desk's font")
    finally:
        clean_up(None, desk, work)


def assert_transparent(browser):
    width, height, rows = png_rgba(browser.get_screenshot_as_png())
    opaque = sum(1 for row in rows for x in range(3, len(row), 4) if row[x] != 0)
    assert opaque == 0, f"{opaque} pixels are not transparent"


def take_pictures(browser, port, folder):
    """Each graphic's own page at 1920x1080 over a test picture, as PNG files: the
    lower third with a long name, the countdown's end, the marquee entering."""
    os.makedirs(folder, exist_ok=True)
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 1920, "height": 1080, "deviceScaleFactor": 1,
                             "mobile": False})
    api(port, "/api/captions/3/publish", "POST")
    api(port, "/api/countdown/start", "POST", {"time": "00:01"})
    js = browser.execute_script
    wait_for(lambda: api(port, "/api/state")["overlay"]["countdown"] not in ("", "00:01", "00:00"),
             10, "the countdown's end message")
    ready = {
        "lowerthird": "return tavoriaOverlay.lowerPhase === 'in' && getComputedStyle("
                      "document.getElementById('lowerthird')).opacity === '1'",
        "clock": "return getComputedStyle(document.getElementById('clock')).opacity === '1'",
        "countdown": "return getComputedStyle(document.getElementById('countdown')).opacity"
                     " === '1'",
        # Half-way in from the band's right edge.
        "marquee": "const band = document.getElementById('marquee').getBoundingClientRect();"
                   "const item = document.querySelector('.mq-item').getBoundingClientRect();"
                   "return item.left < band.left + band.width * 0.5;",
    }
    for page in ["lowerthird", "clock", "countdown", "marquee"]:
        browser.get(f"http://127.0.0.1:{port}/overlay/{page}")
        wait_for(lambda: js("return tavoriaOverlay.received > 0 && document.fonts.status"
                            " === 'loaded'") and js(ready[page]), 20, page)
        raw = os.path.join(folder, f".{page}-alpha.png")
        browser.save_screenshot(raw)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:duration=1", "-i", raw, "-filter_complex",
                        "[0][1]overlay=format=auto", "-frames:v", "1",
                        os.path.join(folder, f"overlay-{page}.png")], check=True)
        os.remove(raw)
    api(port, "/api/countdown/stop", "POST")
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 960, "height": 540, "deviceScaleFactor": 1,
                             "mobile": False})
    browser.get(f"http://127.0.0.1:{port}/overlay/")
    wait_for(lambda: js("return tavoriaOverlay.received > 0"), 10, "the whole canvas again")


if __name__ == "__main__":
    sys.exit(main())
