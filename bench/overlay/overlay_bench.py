#!/usr/bin/python3
"""How quickly the overlay pages follow the desk, measured in the page itself.

Starts the desk (argument 1: the tavoria program) with two captions and opens
/overlay/ in headless Chromium. Then, N times (argument 2, 200 by default): takes
the caption off, publishes one through the API and notes the wall-clock time just
before the call; the page notes, with a MutationObserver, the wall-clock time at
which the speaker's text is in its DOM (performance.timeOrigin + performance.now(),
the same clock on the same machine). Prints p50, p99 and the worst of those delays.
Then replaces one caption by the other 20 times and prints how long the page takes
from the publish to the new caption fully in (its old one out, then the new one in).
Then watches the clock for 20 s and prints how late after the start of each second
the page shows that second (median and worst); then the same for 10 s with the desk
closed, when the page keeps time by itself.
"""
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "remote"))
from browser_support import (api, clean_up, free_port, start_browser, start_desk,  # noqa: E402
                             stop_desk, wait_for, write_config)

WATCH = """
window.benchSeen = [];
window.benchClock = [];
const now = () => performance.timeOrigin + performance.now();
new MutationObserver(() => {
  benchSeen.push([document.getElementById('lt-speaker').textContent, now()]);
}).observe(document.getElementById('lt-speaker'), {childList: true, characterData: true,
                                                    subtree: true});
new MutationObserver(() => {
  const t = now();
  const text = document.getElementById('ck-text').textContent;
  const [h, m, s] = text.split(':').map(Number);
  const d = new Date(t);
  d.setHours(h, m, s, 0);
  benchClock.push(t - d.getTime());
}).observe(document.getElementById('ck-text'), {childList: true, characterData: true,
                                                 subtree: true});
window.benchIn = [];
const box = document.getElementById('lowerthird');
const watchIn = () => {
  const speaker = document.getElementById('lt-speaker').textContent;
  const last = benchIn[benchIn.length - 1];
  if (getComputedStyle(box).opacity === '1' && (!last || last[0] !== speaker))
    benchIn.push([speaker, now()]);
  requestAnimationFrame(watchIn);
};
requestAnimationFrame(watchIn);
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    # The desk runs in a folder of its own: a relative path is taken from here.
    tavoria = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    work = tempfile.mkdtemp(prefix="tavoria-overlay-bench-")
    profile = tempfile.mkdtemp(prefix="tavoria-chromium-")
    desk = browser = None
    try:
        port = free_port()
        write_config(work, port, captions=[("Ana Pérez", "Apertura", ""),
                                           ("José Ruiz", "Cierre", "Sala 2")])
        desk = start_desk(tavoria, work)
        wait_for(lambda: api(port, "/api/state"), 20, "the desk's API")
        browser, missing = start_browser(profile, 960, 540)
        if browser is None:
            print("cannot run: " + missing)
            return 1
        browser.get(f"http://127.0.0.1:{port}/overlay/")
        js = browser.execute_script
        wait_for(lambda: js("return window.tavoriaOverlay && tavoriaOverlay.received > 0"), 10,
                 "the page")
        js(WATCH)
        names = ["Ana Pérez", "José Ruiz"]
        delays = []
        answers = []
        for i in range(rounds):
            api(port, "/api/captions/clear", "POST")
            wait_for(lambda: js("return tavoriaOverlay.state.caption === null && "
                                "(tavoriaOverlay.lowerPhase || 'off') === 'off'"), 10, "cleared")
            # The desk runs orders at least 40 ms apart, and takes at most 10 a second:
            # the publish waits for neither.
            time.sleep(0.25)
            before = len(js("return benchSeen"))
            sent = time.time() * 1000
            api(port, f"/api/captions/{i % 2 + 1}/publish", "POST")
            answers.append(time.time() * 1000 - sent)
            name = names[i % 2]
            seen = wait_for(lambda: [t for text, t in js("return benchSeen")[before:]
                                     if text == name], 10, "the caption in the page")
            delays.append(seen[0] - sent)
        print(f"publish -> text in the page's DOM over {rounds} publishes: "
              f"p50 {percentile(delays, 50):.1f} ms, p99 {percentile(delays, 99):.1f} ms, "
              f"worst {max(delays):.1f} ms (goal: p50 < 30 ms, p99 < 100 ms)")
        print(f"the API's own answer to those publishes: p50 {percentile(answers, 50):.1f} ms, "
              f"p99 {percentile(answers, 99):.1f} ms")
        # Replacements: caption 1 on air, then 2, then 1...: publish -> new one in.
        api(port, "/api/captions/1/publish", "POST")
        wait_for(lambda: js("return getComputedStyle(document.getElementById('lowerthird'))"
                            ".opacity === '1'"), 10, "the first caption")
        replaced = []
        for i in range(20):
            name = names[(i + 1) % 2]
            time.sleep(0.6)
            sent = time.time() * 1000
            api(port, f"/api/captions/{(i + 1) % 2 + 1}/publish", "POST")
            seen = wait_for(lambda: [t for text, t in js("return benchIn") if text == name and
                                     t > sent], 10, "the replacement in")
            replaced.append(seen[0] - sent)
        print(f"replacement (out, then in) over {len(replaced)} replacements: "
              f"p50 {percentile(replaced, 50):.0f} ms, worst {max(replaced):.0f} ms "
              f"(the out and in transitions take 450 ms each)")
        js("benchClock.length = 0")
        time.sleep(20)  # watching the clock: a measurement, not a check
        lags = js("return benchClock")
        print(f"clock shown after the start of its second over {len(lags)} seconds: "
              f"median {statistics.median(lags):.1f} ms, worst {max(lags):.1f} ms "
              f"(goal: median < 50 ms)")
        stop_desk(desk)
        desk = None
        wait_for(lambda: not js("return tavoriaOverlay.connected"), 10, "the page to notice")
        time.sleep(2)  # the last push from the desk goes stale
        js("benchClock.length = 0")
        time.sleep(10)
        lags = js("return benchClock")
        if lags:
            print(f"clock kept by the page with the desk closed, over {len(lags)} seconds: "
                  f"median {statistics.median(lags):.1f} ms, worst {max(lags):.1f} ms")
        else:
            print("clock with the desk closed: the page showed no new second (frozen)")
        return 0
    finally:
        clean_up(browser, desk, work, profile)


if __name__ == "__main__":
    sys.exit(main())
