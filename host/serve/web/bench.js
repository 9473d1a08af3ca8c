// The live bench page: draws the frames the server streams, and sends every
// input through the one WebSocket, in order (docs/protocol.md).
"use strict";

const FRAME = 1, SOUND = 2, WINDOW_FRAME = 3;
const $ = (id) => document.getElementById(id);

// State the page keeps, open to tests and to the browser's console.
const gh = window.gh = {
  hello: null, gauges: [], windows: [], active: 0, paused: false, recording: false,
  lastCycle: -1, frames: 0, missing: 0, outOfOrder: 0, cycles: [],
  drawTimes: [], bytes: 0, errors: [], infos: [], marks: [], lastHover: null,
  sound: { on: false, chunks: 0, samples: 0, nonSilent: 0, peaks: [] },
  tokenRows: new Map(), namedRows: new Map(),
};

// One canvas per window of the panel, each drawn by its own frames; the
// window shown (gh.active) is `canvas`, under the one overlay.
const overlay = $("overlay"), octx = overlay.getContext("2d");
const views = [{ canvas: $("panel"), ctx: $("panel").getContext("2d") }];
let canvas = views[0].canvas, ctx = views[0].ctx;
let ws = null;

function viewOf(index) {
  while (views.length <= index) {
    const c = document.createElement("canvas");
    c.width = c.height = 1;
    c.hidden = true;
    $("holder").insertBefore(c, overlay);
    views.push({ canvas: c, ctx: c.getContext("2d") });
  }
  return views[index];
}

// A window's canvas (the one shown by default) as base64 RGBA, for tests
// that compare it with gaugehost's pictures.
gh.pixels = (index) => {
  const v = viewOf(index === undefined ? gh.active : index);
  const d = v.ctx.getImageData(0, 0, v.canvas.width, v.canvas.height).data;
  let s = "";
  for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
  return btoa(s);
};

function send(message) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
}
gh.send = send;

function note(text, kind) {
  const li = document.createElement("li");
  li.className = kind;
  li.textContent = text;
  $("messages").prepend(li);
  while ($("messages").children.length > 12) $("messages").lastChild.remove();
  (kind === "error" ? gh.errors : gh.infos).push(text);
}

// ---------------------------------------------------------------------------
// Frames and sound.

// A frame of the first window, or a window frame, which names its window
// before the size.
function drawFrame(view, kind) {
  const index = kind === WINDOW_FRAME ? view.getUint16(8, true) : 0;
  const head = kind === WINDOW_FRAME ? 10 : 8;
  const cycle = view.getUint32(4, true);
  const width = view.getUint16(head, true), height = view.getUint16(head + 2, true);
  const rects = view.getUint16(head + 4, true), flags = view.getUint16(head + 6, true);
  const target = viewOf(index);
  if (target.canvas.width !== width || target.canvas.height !== height) resize(index, width, height);
  let at = kind === WINDOW_FRAME ? 20 : 16;
  for (let i = 0; i < rects; ++i) {
    const x = view.getUint16(at, true), y = view.getUint16(at + 2, true);
    const w = view.getUint16(at + 4, true), h = view.getUint16(at + 6, true);
    at += 8;
    const pixels = new Uint8ClampedArray(view.buffer, view.byteOffset + at, w * h * 4);
    target.ctx.putImageData(new ImageData(pixels, w, h), x, y);
    at += w * h * 4;
  }
  if (index !== 0) return;  // cycles are counted on the first window's frames
  if ((flags & 1) === 0) {
    // A frame of a cycle: they come one cycle after another.
    if (gh.lastCycle >= 0 && cycle !== gh.lastCycle + 1) {
      if (cycle > gh.lastCycle + 1) gh.missing += cycle - gh.lastCycle - 1;
      else gh.outOfOrder += 1;
    }
    gh.lastCycle = cycle;
    gh.frames += 1;
    gh.cycles.push(cycle);
    if (gh.cycles.length > 100000) gh.cycles.splice(0, 50000);
    gh.drawTimes.push(performance.now());
    if (gh.drawTimes.length > 2000) gh.drawTimes.splice(0, 1000);
    $("cycle").textContent = "cycle " + cycle;
    if (gh.paused) send({ type: "calls" });
  } else if ((flags & 2) === 0) {
    gh.lastCycle = cycle;
  }
}

function resize(index, width, height) {
  const c = viewOf(index).canvas;
  c.width = width;
  c.height = height;
  applyZoom();
}

function applyZoom() {
  const z = Number($("zoom").value);
  overlay.width = canvas.width;
  overlay.height = canvas.height;
  for (const c of [...views.map((v) => v.canvas), overlay]) {
    c.style.width = c.width * z + "px";
    c.style.height = c.height * z + "px";
  }
  drawOverlay();
}

// Shows one window: its canvas under the overlay, and its tab lit.
function showWindow(index) {
  gh.active = index;
  views.forEach((v, i) => { v.canvas.hidden = i !== index; });
  ({ canvas, ctx } = viewOf(index));
  for (const b of $("tabs").children) b.classList.toggle("active", Number(b.dataset.window) === index);
  applyZoom();
}

function buildTabs(windows) {
  const tabs = $("tabs");
  tabs.replaceChildren(...windows.map((w) => {
    const b = document.createElement("button");
    b.textContent = w.name;
    b.dataset.window = w.index;
    b.id = "tab-" + w.index;
    b.onclick = () => showWindow(w.index);
    return b;
  }));
  tabs.hidden = windows.length < 2;
}

let audio = null, analyser = null, counter = null, nextTime = 0;

// Counts the samples that really played, and watches their pitch.
const COUNTER = `
class Counter extends AudioWorkletProcessor {
  constructor() { super(); this.n = 0; this.total = 0; this.last = 0; }
  process(inputs) {
    const input = inputs[0];
    if (input && input[0]) {
      for (const s of input[0]) { this.total++; if (Math.abs(s) > 1e-3) this.n++; }
      if (this.total - this.last >= 4096) { this.last = this.total; this.port.postMessage(this.n); }
    }
    return true;
  }
}
registerProcessor("counter", Counter);`;

async function soundOn() {
  if (audio) return;
  audio = new AudioContext();
  await audio.resume();
  analyser = audio.createAnalyser();
  analyser.fftSize = 8192;
  analyser.connect(audio.destination);
  const url = URL.createObjectURL(new Blob([COUNTER], { type: "text/javascript" }));
  await audio.audioWorklet.addModule(url);
  counter = new AudioWorkletNode(audio, "counter");
  counter.port.onmessage = (e) => { gh.sound.nonSilent = e.data; };
  analyser.connect(counter);
  gh.sound.on = true;
  $("sound").textContent = "Sound is on";
  $("sound").disabled = true;
  setInterval(watchPitch, 50);
}

function watchPitch() {
  const bins = new Float32Array(analyser.frequencyBinCount);
  analyser.getFloatFrequencyData(bins);
  let best = 0;
  for (let i = 1; i < bins.length; ++i) if (bins[i] > bins[best]) best = i;
  if (bins[best] > -60) {
    gh.sound.peaks.push(Math.round(best * audio.sampleRate / analyser.fftSize));
    if (gh.sound.peaks.length > 400) gh.sound.peaks.splice(0, 200);
  }
}

function playSound(view) {
  const rate = view.getUint32(4, true), count = view.getUint32(12, true);
  gh.sound.chunks += 1;
  gh.sound.samples += count;
  if (!audio || count === 0) return;
  const buffer = audio.createBuffer(1, count, rate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < count; ++i) data[i] = view.getInt16(16 + 2 * i, true) / 32768;
  const source = audio.createBufferSource();
  source.buffer = buffer;
  source.connect(analyser);
  nextTime = Math.max(nextTime, audio.currentTime + 0.06);
  source.start(nextTime);
  nextTime += count / rate;
}

// ---------------------------------------------------------------------------
// Text messages.

function number(v) {
  if (typeof v === "number") return v;
  return v === "inf" ? Infinity : v === "-inf" ? -Infinity : NaN;
}

function showValue(row, v) {
  row.value.textContent = Number.isFinite(v) ? String(Math.round(v * 1000) / 1000) : String(v);
  if (document.activeElement !== row.slider && Number.isFinite(v)) row.slider.value = v;
  if (row.choice && document.activeElement !== row.choice) row.choice.value = String(v);
}

function buildTokens(tokens) {
  const body = $("tokens").tBodies[0];
  body.replaceChildren();
  gh.tokenRows.clear();
  for (const t of tokens) {
    const tr = document.createElement("tr");
    tr.dataset.token = t.token;
    const name = document.createElement("td");
    name.className = "name";
    name.textContent = t.token + (t.modules.length ? " (" + t.modules.join(", ") + ")" : "");
    let control;
    const slider = document.createElement("input");
    slider.type = "range";
    slider.min = number(t.low);
    slider.max = number(t.high);
    slider.step = t.kind === "continuous" ? "any" : 1;
    slider.id = "token-" + t.token;
    slider.addEventListener("input", () => send({ type: "set", token: t.token, value: Number(slider.value) }));
    control = slider;
    if (t.kind === "choice") {
      control = document.createElement("select");
      control.id = "choice-" + t.token;
      t.choices.forEach((c, i) => control.add(new Option(c, number(t.low) + i)));
      control.addEventListener("change", () => send({ type: "set", token: t.token, value: Number(control.value) }));
    }
    const box = document.createElement("input");
    box.className = "num";
    box.id = "box-" + t.token;
    box.placeholder = "any value";
    box.addEventListener("change", () => {
      const text = box.value.trim();
      const v = ["inf", "-inf", "nan"].includes(text) ? text : Number(text);
      if (typeof v === "number" && Number.isNaN(v)) return note("token " + t.token + ": \"" + text + "\" is not a number", "error");
      send({ type: "set", token: t.token, value: v });
    });
    const value = document.createElement("td");
    value.className = "value";
    const cells = [name, document.createElement("td"), document.createElement("td"), value];
    cells[1].append(control);
    if (control !== slider) slider.hidden = true, cells[1].append(slider);
    cells[2].append(box);
    tr.append(...cells);
    body.append(tr);
    const row = { slider, value, choice: control !== slider ? control : null };
    gh.tokenRows.set(String(t.token), row);
    showValue(row, number(t.value));
  }
}

function buildNamed(named) {
  const body = $("named").tBodies[0];
  body.replaceChildren();
  gh.namedRows.clear();
  for (const n of named) {
    const tr = document.createElement("tr");
    const name = document.createElement("td");
    name.className = "name";
    name.textContent = n.name;
    const toggle = document.createElement("input");
    toggle.type = "checkbox";
    toggle.id = "named-" + n.name;
    toggle.addEventListener("change", () => send({ type: "named", name: n.name, value: toggle.checked ? 1 : 0 }));
    const value = document.createElement("td");
    value.className = "value";
    const cell = document.createElement("td");
    cell.append(toggle);
    tr.append(name, cell, value);
    body.append(tr);
    const row = { toggle, value };
    gh.namedRows.set(n.name, row);
    showNamed(row, n.value);
  }
}

function showNamed(row, v) {
  row.value.textContent = String(v);
  row.toggle.checked = v !== 0;
}

function showState(m) {
  gh.paused = m.paused;
  gh.recording = m.recording;
  $("pause").textContent = m.paused ? "Resume" : "Pause";
  $("step").disabled = !m.paused;
  if (document.activeElement !== $("rate")) $("rate").value = m.rate;
  $("rec").disabled = m.recording;
  $("mark").disabled = $("stop").disabled = !m.recording;
  $("status").textContent = (m.paused ? "paused" : "running") + (m.recording ? ", recording" : "");
}

function showCalls(m) {
  const out = $("calls");
  out.replaceChildren();
  const block = (title, lines) => {
    const h = document.createElement("h3");
    h.textContent = title + " (" + lines.length + ")";
    const pre = document.createElement("div");
    pre.textContent = lines.join("\n");
    out.append(h, pre);
  };
  for (const g of m.gauges) block(g.gauge, g.calls);
  if (m.other.length) block("other service calls", m.other);
  block("platform calls", m.platform);
  gh.calls = m;
}

function onText(m) {
  switch (m.type) {
    case "hello":
      gh.hello = m;
      gh.gauges = m.gauges;
      gh.windows = m.windows || [{ index: 0, name: "", width: m.width, height: m.height, fixed: m.fixed }];
      $("file").textContent = m.file;
      for (const w of gh.windows) resize(w.index, w.width, w.height);
      buildTabs(gh.windows);
      showWindow(Math.min(gh.active, gh.windows.length - 1));
      buildTokens(m.tokens);
      buildNamed(m.named);
      $("fault").replaceChildren(...m.faults.map((f) => new Option(f, f)));
      showState(m);
      gh.lastCycle = -1;
      for (const p of m.problems) note(p, "error");
      break;
    case "values":
      for (const [t, v] of Object.entries(m.tokens)) if (gh.tokenRows.has(t)) showValue(gh.tokenRows.get(t), number(v));
      for (const [n, v] of Object.entries(m.named)) if (gh.namedRows.has(n)) showNamed(gh.namedRows.get(n), v);
      break;
    case "state": showState(m); break;
    case "layout": gh.gauges = m.gauges; if (m.windows) gh.windows = m.windows; drawOverlay(); break;
    case "hover": gh.lastHover = m; showHover(m); break;
    case "calls": showCalls(m); break;
    case "clicked": gh.lastClick = m; break;
    case "marked":
      gh.marks.push({ cycle: m.cycle, width: canvas.width, height: canvas.height, pixels: gh.pixels() });
      note("marked cycle " + m.cycle, "info");
      break;
    case "saved": note(m.message, "info"); break;
    case "art": note(m.message, "info"); break;
    case "recorded": gh.recorded = m; note("recorded " + m.path, "info"); break;
    case "exists":
      // A recording replaces a file only once its user agrees.
      if (window.confirm(m.message)) send({ type: "stop", file: m.file, replace: true });
      else note(m.message.replace(/; replace it\?$/, "; not replaced"), "error");
      break;
    case "fault": note("sound fault " + m.name + " armed", "info"); break;
    case "stopping": note(m.message, "info"); break;
    case "error": note(m.message, "error"); break;
  }
}

// ---------------------------------------------------------------------------
// The mouse: clicks and hovering reach the gauges; in edit mode, drags move
// and resize them.

function panelPoint(e) {
  const r = canvas.getBoundingClientRect();
  return {
    x: Math.floor((e.clientX - r.left) * canvas.width / r.width),
    y: Math.floor((e.clientY - r.top) * canvas.height / r.height),
  };
}

// The gauges of the window shown.
const shown = (g) => (g.window || 0) === gh.active;

function gaugeAt(p) {
  for (let i = gh.gauges.length - 1; i >= 0; --i) {
    const g = gh.gauges[i];
    if (shown(g) && p.x >= g.x && p.y >= g.y && p.x < g.x + g.width && p.y < g.y + g.height) return g;
  }
  return null;
}

let drag = null, hoverPending = false, hoverAt = null;

function drawOverlay(rect) {
  octx.clearRect(0, 0, overlay.width, overlay.height);
  if ($("edit").checked) {
    octx.strokeStyle = "#f0c040";
    for (const g of gh.gauges.filter(shown)) octx.strokeRect(g.x + 0.5, g.y + 0.5, g.width - 1, g.height - 1);
  }
  if (drag) {
    octx.strokeStyle = "#60d0ff";
    octx.strokeRect(drag.x + 0.5, drag.y + 0.5, drag.width - 1, drag.height - 1);
  }
  if (rect) {
    octx.strokeStyle = "#60ff90";
    octx.strokeRect(rect[0] + 0.5, rect[1] + 0.5, rect[2] - 1, rect[3] - 1);
  }
}

function showHover(m) {
  if (m.rect) {
    $("hover").textContent = gh.gauges[m.gauge].name + " pixel " + m.gx + "," + m.gy + "  rectangle " +
      m.rect.join(",") + "  cursor " + m.cursor + "  help id 0x" + m.help.toString(16);
  } else if (m.gauge !== undefined) {
    $("hover").textContent = gh.gauges[m.gauge].name + " pixel " + m.gx + "," + m.gy + "  (no mouse rectangle)";
  } else {
    $("hover").textContent = "\u00a0";
  }
  drawOverlay(m.rect);
}

overlay.addEventListener("mousedown", (e) => {
  const p = panelPoint(e);
  if (!$("edit").checked) return send({ type: "click", x: p.x, y: p.y, window: gh.active });
  const g = gaugeAt(p);
  if (!g) return;
  const corner = p.x > g.x + g.width - 12 && p.y > g.y + g.height - 12;
  drag = { index: g.index, from: p, start: g, corner, x: g.x, y: g.y, width: g.width, height: g.height };
});

overlay.addEventListener("mousemove", (e) => {
  const p = panelPoint(e);
  if (drag) {
    const dx = p.x - drag.from.x, dy = p.y - drag.from.y;
    if (drag.corner) {
      drag.width = Math.max(8, drag.start.width + dx);
      drag.height = Math.max(8, drag.start.height + dy);
    } else {
      drag.x = Math.max(0, drag.start.x + dx);
      drag.y = Math.max(0, drag.start.y + dy);
    }
    // A window over a background keeps its size: the gauge stays inside it.
    if (gh.windows[gh.active] && gh.windows[gh.active].fixed) {
      drag.width = Math.min(drag.width, canvas.width - drag.x);
      drag.height = Math.min(drag.height, canvas.height - drag.y);
      drag.x = Math.min(drag.x, Math.max(0, canvas.width - drag.width));
      drag.y = Math.min(drag.y, Math.max(0, canvas.height - drag.height));
    }
    return drawOverlay();
  }
  hoverAt = p;
  if (!hoverPending) {
    hoverPending = true;
    setTimeout(() => { hoverPending = false; send({ type: "hover", x: hoverAt.x, y: hoverAt.y, window: gh.active }); }, 40);
  }
});

window.addEventListener("mouseup", () => {
  if (!drag) return;
  const d = drag;
  drag = null;
  const moved = { type: "layout", gauge: d.index, x: d.x, y: d.y, width: d.corner ? d.width : d.start.width };
  if (d.corner) moved.height = d.height;
  send(moved);
  drawOverlay();
});

// ---------------------------------------------------------------------------
// Controls.

$("pause").onclick = () => send({ type: gh.paused ? "resume" : "pause" });
$("step").onclick = () => send({ type: "step" });
$("rate").onchange = () => send({ type: "rate", value: Number($("rate").value) });
$("zoom").onchange = applyZoom;
$("edit").onchange = () => drawOverlay();
$("save").onclick = () => send({ type: "save" });
$("sound").onclick = soundOn;
$("rec").onclick = () => {
  gh.marks = [];
  // The name given now is where a stop signal keeps the recording.
  const file = $("recfile").value;
  send(file ? { type: "record", file } : { type: "record" });
};
$("mark").onclick = () => send({ type: "mark", caption: $("caption").value });
$("stop").onclick = () => send({ type: "stop", file: $("recfile").value });
$("inject").onclick = () => send({ type: "fault", name: $("fault").value });
$("refresh").onclick = () => send({ type: "calls" });

function connect() {
  ws = new WebSocket("ws://" + location.host + "/ws");
  ws.binaryType = "arraybuffer";
  ws.onopen = () => { $("status").textContent = "connected"; };
  ws.onclose = (e) => {
    $("status").textContent = "disconnected" + (e.reason ? ": " + e.reason : "");
    gh.closed = true;
  };
  ws.onmessage = (e) => {
    if (typeof e.data === "string") {
      gh.bytes += e.data.length;
      return onText(JSON.parse(e.data));
    }
    gh.bytes += e.data.byteLength;
    const view = new DataView(e.data);
    const kind = view.getUint32(0, true);
    if (kind === FRAME || kind === WINDOW_FRAME) drawFrame(view, kind);
    else if (kind === SOUND) playSound(view);
  };
}

connect();
