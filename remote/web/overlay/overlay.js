// The desk's overlay graphics for browser sources: a 1920x1080 stage scaled to the
// window, fed by the desk's push channel (/api/events). Each graphic on the page
// (lower third, clock, countdown, marquee) is drawn from the state's "overlay"
// object: the texts the desk's overlay files hold. No framework, nothing from
// outside the desk.
//
// Served by the desk, the page finds it at its own address and takes the token
// from its own "?token="; written as a local file, it is told where the desk is
// (window.tavoriaDesk = {base, token}). Nothing is ever shown that the desk did not
// send: a page that cannot reach the desk stays transparent, says why in the
// browser's console only, and tries again every second or two.
"use strict";

(function () {
  const W = 1920;
  const H = 1080;
  const MIN_SCALE = 0.7; // the smallest a text is made to fit its box
  const params = new URLSearchParams(location.search);
  const desk = window.tavoriaDesk || null;
  const base = desk && desk.base ? desk.base : location.origin;
  const token = desk ? desk.token || "" : params.get("token") || "";
  const reduced = window.matchMedia("(prefers-reduced-motion: reduce)");
  const $ = (id) => document.getElementById(id);
  // Published for tests and for a designer's own scripts.
  const overlay = (window.tavoriaOverlay = {
    connected: false,
    state: null,
    received: 0,
    problem: "",
    onstate: [],
    // "off", "in" or "out": where the lower third is.
    get lowerPhase() {
      return lower.phase;
    },
  });

  function fit() {
    const stage = $("stage");
    if (!stage) return;
    const scale = Math.min(window.innerWidth / W, window.innerHeight / H);
    stage.style.transform =
      "translate(" + (window.innerWidth - W * scale) / 2 + "px," +
      (window.innerHeight - H * scale) / 2 + "px) scale(" + scale + ")";
  }

  function setText(el, value) {
    if (el && el.textContent !== value) el.textContent = value;
  }

  // ---- text that fits ----------------------------------------------------
  // A line too long for its box is made smaller, down to MIN_SCALE of its size;
  // the box may grow meanwhile up to its max-width (the title-safe width). Only
  // then does the line wrap. Nothing is ever cut.
  function innerWidth(box) {
    const cs = getComputedStyle(box);
    const max = parseFloat(cs.maxWidth);
    const limit = isNaN(max) ? W - 192 : max;
    return limit - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) -
      parseFloat(cs.borderLeftWidth) - parseFloat(cs.borderRightWidth);
  }
  function fitLine(el, avail) {
    if (!el) return;
    el.style.fontSize = "";
    el.classList.remove("wrap");
    if (el.hidden || el.textContent === "") return;
    const need = el.scrollWidth;
    if (need <= avail + 0.5) return;
    const size = parseFloat(getComputedStyle(el).fontSize);
    const scale = Math.max(MIN_SCALE, avail / need);
    el.style.fontSize = (size * scale).toFixed(2) + "px";
    if (el.scrollWidth > avail + 0.5) el.classList.add("wrap");
  }
  function fitBox(box, ids) {
    if (!box) return;
    const avail = innerWidth(box);
    for (const id of ids) fitLine($(id), avail);
  }
  const LOWER_LINES = ["lt-speaker", "lt-talk", "lt-details"];
  function refit() {
    fitBox($("lowerthird"), LOWER_LINES);
    fitBox($("countdown"), ["cd-text"]);
  }

  // ---- lower third -------------------------------------------------------
  // A caption goes on air by coming in; another caption replaces it by going
  // out completely, taking its new texts while out of sight, and coming in. A
  // push of the caption already on air (the state is pushed every second for the
  // clock) changes nothing, nor does one that arrives while the box is going out:
  // the box comes in with whatever caption is wanted once it is out.
  const lower = { wanted: "", shown: "", caption: null, phase: "off", timer: null };
  function captionKey(c) {
    return c ? JSON.stringify([c.speaker || "", c.talk || "", c.details || ""]) : "";
  }
  function fillLower(caption) {
    setText($("lt-speaker"), caption.speaker || "");
    setText($("lt-talk"), caption.talk || "");
    setText($("lt-details"), caption.details || "");
    if ($("lt-talk")) $("lt-talk").hidden = !caption.talk;
    if ($("lt-details")) $("lt-details").hidden = !caption.details;
    fitBox($("lowerthird"), LOWER_LINES);
  }
  function lowerIn(box) {
    fillLower(lower.caption);
    lower.shown = lower.wanted;
    box.dataset.caption = lower.shown;
    // The new texts are laid out while out of sight; the box comes in from there.
    void box.offsetWidth;
    box.classList.add("on");
    lower.phase = "in";
  }
  function lowerOut(box) {
    box.classList.remove("on");
    lower.phase = "out";
    const done = () => {
      lower.timer = null;
      lower.shown = "";
      box.dataset.caption = "";
      if (lower.wanted === "") {
        lower.phase = "off";
        return;
      }
      lowerIn(box);
    };
    const ms = outMs(box);
    if (ms <= 0) done();
    else lower.timer = setTimeout(done, ms + 30);
  }
  function lowerThird(caption) {
    const box = $("lowerthird");
    if (!box) return;
    lower.wanted = captionKey(caption);
    if (caption) lower.caption = caption;
    if (lower.phase === "out") return; // comes in with what is wanted once out
    if (lower.phase === "off") {
      if (lower.wanted !== "") lowerIn(box);
      return;
    }
    if (lower.wanted !== lower.shown) lowerOut(box);
  }
  function outMs(el) {
    const cs = getComputedStyle(el);
    const names = cs.transitionProperty.split(",").map((s) => s.trim());
    const times = cs.transitionDuration.split(",").map((s) => s.trim());
    const delays = cs.transitionDelay.split(",").map((s) => s.trim());
    const ms = (t) => (t.endsWith("ms") ? parseFloat(t) : parseFloat(t) * 1000) || 0;
    let longest = 0;
    names.forEach((name, i) => {
      if (name === "opacity" || name === "all") {
        longest = Math.max(longest, ms(times[i % times.length]) + ms(delays[i % delays.length]));
      }
    });
    return longest;
  }

  // ---- countdown ---------------------------------------------------------
  function countdown(value) {
    const box = $("countdown");
    if (!box) return;
    const text = $("cd-text");
    if (text && text.textContent !== value) {
      setText(text, value);
      fitBox(box, ["cd-text"]);
    }
    box.classList.toggle("on", value !== "");
  }

  // ---- time left of the media on air -------------------------------------
  // As "restante.txt" holds it; off air when nothing plays.
  function remaining(value) {
    const box = $("remaining");
    if (!box) return;
    const text = $("rm-text");
    if (text && text.textContent !== value) setText(text, value);
    box.classList.toggle("on", value !== "");
  }

  // ---- clock -------------------------------------------------------------
  // Shows the desk's time; between its pushes (a desk that is slow or away) the
  // page keeps time by itself from the last one it had.
  const clock = { text: "", offset: null, pushedAt: 0, timer: null };
  const DAY = 86400;
  function secondsOf(text) {
    const m = /^(\d{1,2}):(\d{2}):(\d{2})$/.exec(text);
    return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
  }
  function localSeconds(now) {
    const d = new Date(now);
    return d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds();
  }
  function clockText(seconds) {
    const s = ((seconds % DAY) + DAY) % DAY;
    const two = (n) => String(n).padStart(2, "0");
    return two(Math.floor(s / 3600)) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60);
  }
  function clockShow(value) {
    const box = $("clock");
    if (!box) return;
    if (value !== clock.text) {
      clock.text = value;
      const desk = secondsOf(value);
      if (desk !== null) {
        clock.offset = desk - localSeconds(Date.now());
        clock.pushedAt = performance.now();
      } else {
        clock.offset = null;
      }
    }
    setText($("ck-text"), value);
    box.classList.toggle("on", value !== "");
  }
  function clockTick() {
    const now = Date.now();
    // Waken just after each local second begins.
    clock.timer = setTimeout(clockTick, 1000 - (now % 1000) + 5);
    if (clock.text === "" || clock.offset === null) return;
    if (performance.now() - clock.pushedAt < 1500) return; // the desk's own is fresh
    setText($("ck-text"), clockText(localSeconds(now) + clock.offset));
  }

  // ---- marquee -----------------------------------------------------------
  // One item per TAB-separated part of the marquee's text, entering from the
  // band's right edge and crawling at a constant speed in a seamless loop: the
  // items are laid out twice (or more, to fill the width) and the row moves by
  // exactly one round, then starts over where it looks the same.
  const crawl = { text: null, animations: [], timer: null };
  const SPEED = 150; // stage pixels per second
  function marquee(text) {
    const box = $("marquee");
    const track = $("mq-track");
    if (!box || !track || text === crawl.text) return;
    crawl.text = text;
    for (const a of crawl.animations) a.cancel();
    crawl.animations = [];
    clearInterval(crawl.timer);
    crawl.timer = null;
    track.replaceChildren();
    const items = text.split("\t").map((s) => s.trim()).filter((s) => s !== "");
    box.classList.toggle("on", items.length > 0);
    box.classList.toggle("still", reduced.matches);
    if (items.length === 0) return;
    const round = () => {
      const group = document.createElement("span");
      group.className = "mq-round";
      for (const item of items) {
        const span = document.createElement("span");
        span.className = "mq-item";
        span.textContent = item;
        group.appendChild(span);
      }
      track.appendChild(group);
      return group;
    };
    if (reduced.matches) {
      // No movement: one item at a time, changed every few seconds.
      let i = 0;
      const show = () => {
        track.replaceChildren();
        const span = document.createElement("span");
        span.className = "mq-item";
        span.textContent = items[i % items.length];
        track.appendChild(span);
        i += 1;
      };
      show();
      if (items.length > 1) crawl.timer = setInterval(show, 5000);
      return;
    }
    const first = round();
    const width = first.getBoundingClientRect().width / currentScale();
    const view = box.clientWidth;
    // Enough rounds that the row always covers the band while it moves by one.
    const copies = Math.max(1, Math.ceil(view / Math.max(width, 1)));
    for (let i = 0; i < copies; i++) round();
    // First in from the right edge, then the loop, on the same timeline: the loop
    // takes over in the very frame the entry ends.
    const entryMs = (view / SPEED) * 1000;
    crawl.animations.push(track.animate(
      [{ transform: "translateX(" + view + "px)" }, { transform: "translateX(0)" }],
      { duration: entryMs, easing: "linear" }));
    crawl.animations.push(track.animate(
      [{ transform: "translateX(0)" }, { transform: "translateX(" + -width + "px)" }],
      { duration: (width / SPEED) * 1000, delay: entryMs, iterations: Infinity,
        easing: "linear" }));
  }
  function currentScale() {
    const r = $("stage").getBoundingClientRect();
    return r.width / W || 1;
  }
  function rebuildMarquee() {
    const text = crawl.text;
    crawl.text = null;
    marquee(text || "");
  }

  function show(state) {
    const o = (state && state.overlay) || {};
    overlay.state = o;
    overlay.received += 1;
    // Each graphic on its own: a designer's page without one of them, or a
    // failure in one, leaves the others working.
    const parts = [
      () => lowerThird(o.caption || null),
      () => clockShow(o.clock || ""),
      () => countdown(o.countdown || ""),
      () => remaining(o.remaining || ""),
      () => marquee(o.marquee || ""),
    ];
    for (const part of parts) {
      try {
        part();
      } catch (e) {
        console.error("Tavoria:", e);
      }
    }
    for (const f of overlay.onstate) {
      try {
        f(o);
      } catch (e) {
        console.error("Tavoria:", e);
      }
    }
  }

  // ---- the push channel --------------------------------------------------
  // Reconnects by itself every second or so; the desk sends its whole state to
  // every client that connects, so the page shows the current texts at once,
  // never those from before a restart.
  const RETRY_MS = 1000;
  let socket = null;
  let opened = false;
  function tell(problem) {
    if (problem === overlay.problem) return;
    overlay.problem = problem;
    if (problem) console.warn("Tavoria: " + problem);
    else console.info("Tavoria: conectado con la mesa en " + base);
  }
  function diagnose() {
    // Why the channel did not open: a desk that answers, or not at all.
    const url = base + "/api/state" + (token ? "?token=" + encodeURIComponent(token) : "");
    fetch(url, { mode: "no-cors", cache: "no-store" }).then((r) => {
      if (overlay.connected) return;
      if (r.status === 401) {
        tell(token ? "la mesa no acepta el token de esta dirección (token=…)"
          : "la mesa pide un token: añada ?token=… a la dirección de la página");
      } else if (r.status === 403) {
        tell("la mesa no acepta páginas de este origen (" + location.origin + ")");
      } else {
        tell("la mesa en " + base + " responde pero no acepta la conexión (¿token?)");
      }
    }, () => {
      if (!overlay.connected) tell("no se puede conectar con la mesa en " + base);
    });
  }
  function retry() {
    setTimeout(connect, RETRY_MS);
  }
  function connect() {
    const url = base.replace(/^http/, "ws") + "/api/events" +
      (token ? "?token=" + encodeURIComponent(token) : "");
    opened = false;
    try {
      socket = new WebSocket(url);
    } catch (e) {
      tell("dirección de la mesa no válida: " + base);
      retry();
      return;
    }
    socket.onopen = () => {
      opened = true;
      overlay.connected = true;
      tell("");
      loadFont();
    };
    socket.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return; // not JSON: ignored
      }
      if (message && message.type === "state") show(message.state);
    };
    socket.onclose = () => {
      overlay.connected = false;
      socket = null;
      if (opened) tell("se perdió la conexión con la mesa en " + base + "; reintentando");
      else diagnose();
      retry();
    };
  }

  // A page opened as a local file may have started while the desk was away and
  // missed the desk's font: it is asked for again once the desk answers.
  function loadFont() {
    if (!desk || !window.FontFace) return;
    const loaded = (weight) => [...document.fonts].some((f) =>
      f.family.replace(/"/g, "") === "Tavoria Sans" && f.weight === weight &&
      f.status === "loaded");
    const faces = [["Lato-Regular.ttf", "400"], ["Lato-Bold.ttf", "700"]];
    for (const [file, weight] of faces) {
      if (loaded(weight)) continue;
      const face = new FontFace("Tavoria Sans", "url(" + base + "/overlay/" + file + ")",
        { weight: weight });
      face.load().then((f) => {
        document.fonts.add(f);
        refit();
        rebuildMarquee();
      }, () => {});
    }
  }

  document.addEventListener("DOMContentLoaded", () => {
    fit();
    window.addEventListener("resize", fit);
    reduced.addEventListener("change", rebuildMarquee);
    // Texts are measured in the page's font: once a font that loads late is
    // there, they are measured again (and the marquee's loop stays seamless).
    document.fonts.ready.then(() => {
      refit();
      rebuildMarquee();
    });
    clockTick();
    connect();
  });
})();
