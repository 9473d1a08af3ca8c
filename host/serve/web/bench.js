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
  tokenRows: new Map(), namedRows: new Map(), armed: [], catalogue: null,
  selected: null, undo: [], redo: [], awaiting: 0, zoomChosen: false,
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

function sliderStep(low, high) {
  if (!Number.isFinite(low) || !Number.isFinite(high) || high <= low) return 1;
  return Math.pow(10, Math.floor(Math.log10((high - low) / 1000)));
}

// `v` to the nearest multiple of `step`, written with the step's decimals.
function roundTo(v, step) {
  const decimals = Math.max(0, -Math.floor(Math.log10(step)));
  return Number((Math.round(v / step) * step).toFixed(decimals));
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
    if (t.label) {
      const label = document.createElement("div");
      label.className = "label";
      label.id = "label-" + t.token;
      label.textContent = t.label;
      name.append(label);
    }
    let control;
    const slider = document.createElement("input");
    slider.type = "range";
    slider.min = number(t.low);
    slider.max = number(t.high);
    // A continuous slider moves in steps of about a thousandth of its range,
    // a round number, and sends the value as the page shows it, so that a
    // recording holds what was seen.
    const step = t.kind === "continuous" ? sliderStep(number(t.low), number(t.high)) : 1;
    slider.step = step;
    slider.id = "token-" + t.token;
    if (t.label) slider.title = t.label;
    slider.addEventListener("input", () => send({ type: "set", token: t.token, value: roundTo(Number(slider.value), step) }));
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
    if (t.label) box.title = t.label;
    box.addEventListener("change", () => {
      const text = box.value.trim();
      if (text === "") return;  // an emptied box leaves the value as it is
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

function showArmed(armed) {
  gh.armed = armed;
  $("armed").textContent = armed.length ? "armed: " + armed.join(", ") : "no faults armed";
  $("armed").classList.toggle("on", armed.length > 0);
  $("disarm").disabled = armed.length === 0;
}

// The largest zoom of the list at which the largest window fits beside the
// tools and the variables, and above the hover line; the smallest if none.
function fitZoom() {
  const em = parseFloat(getComputedStyle(document.body).fontSize);
  const main = getComputedStyle(document.querySelector("main"));
  const gap = parseFloat(main.columnGap) || 0, pad = parseFloat(main.paddingLeft) || 0;
  const tools = $("tools").getBoundingClientRect().width;
  const scrollbar = 16, border = 2;
  const width = document.documentElement.clientWidth - 2 * pad - 2 * gap - tools - 22 * em - scrollbar - border;
  const top = $("holder").getBoundingClientRect().top + window.scrollY;
  const height = window.innerHeight - top - $("hover").getBoundingClientRect().height - pad - border - 8;
  const w = Math.max(...gh.windows.map((x) => x.width)), h = Math.max(...gh.windows.map((x) => x.height));
  const choices = [...$("zoom").options].map((o) => Number(o.value)).sort((a, b) => a - b);
  let best = choices[0];
  for (const z of choices) if (w * z <= width && h * z <= height) best = z;
  $("zoom").value = String(best);
  applyZoom();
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
      showArmed(m.armed || []);
      if (!gh.zoomChosen) fitZoom();
      showState(m);
      showSelected();
      gh.lastCycle = -1;
      for (const p of m.problems) note(p, "error");
      break;
    case "values":
      for (const [t, v] of Object.entries(m.tokens)) if (gh.tokenRows.has(t)) showValue(gh.tokenRows.get(t), number(v));
      for (const [n, v] of Object.entries(m.named)) if (gh.namedRows.has(n)) showNamed(gh.namedRows.get(n), v);
      break;
    case "state": showState(m); break;
    case "layout":
      gh.gauges = m.gauges;
      if (m.windows) gh.windows = m.windows;
      gh.awaiting = Math.max(0, gh.awaiting - 1);
      showSelected();
      drawOverlay();
      break;
    case "catalogue": showCatalogue(m); break;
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
    case "fault": note("sound fault " + m.name + " armed", "info"); showArmed(m.armed); break;
    case "disarmed": note("faults cleared: " + (m.faults.join(", ") || "none were armed"), "info"); showArmed([]); break;
    case "stopping": note(m.message, "info"); break;
    case "error":
      note(m.message, "error");
      if (/^(layout|add|remove): /.test(m.message)) gh.awaiting = Math.max(0, gh.awaiting - 1);
      break;
  }
}

// ---------------------------------------------------------------------------
// The mouse: clicks and hovering reach the gauges; in edit mode, a click
// selects a gauge, and drags move and resize it.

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

let drag = null, hoverPending = false, hoverAt = null, lastRect = null;

function drawOverlay(rect) {
  if (rect !== undefined) lastRect = rect;
  octx.clearRect(0, 0, overlay.width, overlay.height);
  if ($("edit").checked) {
    octx.lineWidth = 1;
    octx.strokeStyle = "#f0c040";
    for (const g of gh.gauges.filter(shown)) octx.strokeRect(g.x + 0.5, g.y + 0.5, g.width - 1, g.height - 1);
    const s = selectedGauge();
    if (s && shown(s) && !drag) {
      octx.strokeStyle = "#ffffff";
      octx.strokeRect(s.x + 1.5, s.y + 1.5, s.width - 3, s.height - 3);
    }
  }
  if (drag) {
    octx.strokeStyle = "#60d0ff";
    octx.strokeRect(drag.x + 0.5, drag.y + 0.5, drag.width - 1, drag.height - 1);
    octx.strokeStyle = "#ff60c0";
    octx.beginPath();
    for (const x of drag.guides.x) octx.moveTo(x + 0.5, 0), octx.lineTo(x + 0.5, overlay.height);
    for (const y of drag.guides.y) octx.moveTo(0, y + 0.5), octx.lineTo(overlay.width, y + 0.5);
    octx.stroke();
  }
  if (lastRect) {
    octx.strokeStyle = "#60ff90";
    octx.strokeRect(lastRect[0] + 0.5, lastRect[1] + 0.5, lastRect[2] - 1, lastRect[3] - 1);
  }
}
gh.drawOverlay = drawOverlay;

function showHover(m) {
  if (m.rect) {
    $("hover").textContent = gh.gauges[m.gauge].name + " pixel " + m.gx + "," + m.gy + "  rectangle " +
      m.rect.join(",") + "  cursor " + m.cursor + "  help id 0x" + m.help.toString(16);
  } else if (m.gauge !== undefined) {
    $("hover").textContent = gh.gauges[m.gauge].name + " pixel " + m.gx + "," + m.gy + "  (no mouse rectangle)";
  } else {
    $("hover").textContent = "\u00a0";
  }
  drawOverlay(m.rect || null);
}

// ---------------------------------------------------------------------------
// The layout editor. A gauge is known by its name and window, since indices
// move when one is added or taken off. Every edit is kept, with what it
// changed, for undo and redo; sizes are those of the gauge's panel.cfg line.

function findGauge(key) {
  if (!key) return null;
  const same = gh.gauges.filter((g) => g.name === key.name && (g.window || 0) === key.window);
  return same.find((g) => !g.placeholder) || same[0] || null;
}
const selectedGauge = () => findGauge(gh.selected);
const keyOf = (g) => ({ name: g.name, window: g.window || 0 });

// Where a gauge stands, as its line says it: x, y, and the width and height
// the line gives (null: none).
function placeOf(g) {
  return {
    x: g.x, y: g.y,
    width: g.line_sizes >= 1 ? g.line_width : null,
    height: g.line_sizes === 2 ? g.line_height : null,
  };
}

function layoutMessage(g, place) {
  const m = { type: "layout", gauge: g.index, x: place.x, y: place.y, width: place.width };
  if (place.width !== null && place.height !== null) m.height = place.height;
  return m;
}

function addMessage(key, place) {
  const [module, gauge] = key.name.split("!");
  const m = { type: "add", module, gauge, x: place.x, y: place.y, window: key.window };
  if (place.width !== null) m.width = place.width;
  if (place.width !== null && place.height !== null) m.height = place.height;
  return m;
}

// Sends one edit (or its undoing); false when its gauge is not there.
function perform(edit, backwards) {
  const g = findGauge(edit.key);
  const op = backwards ? { add: "remove", remove: "add", place: "place" }[edit.op] : edit.op;
  if (op === "place") {
    if (!g) return false;
    send(layoutMessage(g, backwards ? edit.before : edit.after));
  } else if (op === "remove") {
    if (!g) return false;
    send({ type: "remove", gauge: g.index });
  } else {
    send(addMessage(edit.key, edit.place));
  }
  gh.awaiting += 1;
  return true;
}

function edit(e) {
  if (!perform(e, false)) return;
  gh.undo.push(e);
  gh.redo = [];
  showHistory();
}

function undo() {
  if (gh.awaiting || !gh.undo.length) return;
  const e = gh.undo.pop();
  if (perform(e, true)) gh.redo.push(e);
  showHistory();
}

function redo() {
  if (gh.awaiting || !gh.redo.length) return;
  const e = gh.redo.pop();
  if (perform(e, false)) gh.undo.push(e);
  showHistory();
}

function showHistory() {
  $("undo").disabled = !gh.undo.length;
  $("redo").disabled = !gh.redo.length;
}

function place(g, after) {
  const before = placeOf(g);
  if (before.x === after.x && before.y === after.y && before.width === after.width && before.height === after.height) return;
  edit({ op: "place", key: keyOf(g), before, after });
}

function moveTo(g, x, y) {
  const fixed = gh.windows[g.window || 0] && gh.windows[g.window || 0].fixed;
  x = Math.max(0, Math.round(x));
  y = Math.max(0, Math.round(y));
  if (fixed) {
    x = Math.min(x, Math.max(0, canvas.width - g.width));
    y = Math.min(y, Math.max(0, canvas.height - g.height));
  }
  place(g, { ...placeOf(g), x, y });
}

function showSelected() {
  const g = selectedGauge();
  const on = $("edit").checked;
  for (const id of ["ed-x", "ed-y", "ed-w", "ed-h"]) $(id).disabled = !on || !g;
  $("remove").disabled = !on || !g;
  if (!g) {
    $("selected").textContent = "no gauge selected";
    for (const id of ["ed-x", "ed-y", "ed-w", "ed-h"]) $(id).value = "";
    return;
  }
  $("selected").textContent = g.name + (g.saved ? "" : " (not saved yet)");
  const values = { "ed-x": g.x, "ed-y": g.y, "ed-w": g.line_width, "ed-h": g.line_height };
  for (const [id, v] of Object.entries(values)) if (document.activeElement !== $(id)) $(id).value = v;
}

function select(g) {
  gh.selected = g ? keyOf(g) : null;
  showSelected();
  drawOverlay();
}

// A typed number: x and y move the gauge; a width keeps the face's aspect
// unless the line gives a height, which a typed height does.
function typed(id) {
  const g = selectedGauge();
  const text = $(id).value.trim();
  if (!g || text === "") return showSelected();
  const v = Number(text);
  if (!Number.isInteger(v) || v < 0) {
    note(id.slice(3) + ": \"" + text + "\" is not a whole number", "error");
    return showSelected();
  }
  const now = placeOf(g);
  if (id === "ed-x") moveTo(g, v, g.y);
  else if (id === "ed-y") moveTo(g, g.x, v);
  else if (id === "ed-w") place(g, { ...now, width: Math.max(1, v) });
  else place(g, { ...now, width: g.line_width, height: Math.max(1, v) });
}

// Snapping of a dragged edge or centre: to another gauge's edges and
// centres within a few pixels, else to the grid when it is on. Returns the
// offset to add and the guide line, or none.
function snapLines(values, others) {
  const reach = Math.max(2, Math.round(6 / Number($("zoom").value)));
  let best = null;
  if ($("snap-edges").checked)
    for (const v of values)
      for (const o of others) {
        const d = o - v;
        if (Math.abs(d) <= reach && (!best || Math.abs(d) < Math.abs(best.by))) best = { by: d, at: o };
      }
  if (!best && $("snap-grid").checked) {
    const grid = Math.max(2, Number($("grid-size").value) || 8);
    const v = values[0];
    const at = Math.round(v / grid) * grid;
    best = { by: at - v, at, grid: true };
  }
  return best;
}

function snapDrag(d) {
  d.guides = { x: [], y: [] };
  const others = gh.gauges.filter((g) => shown(g) && !(g.name === d.key.name && (g.window || 0) === d.key.window));
  const xs = others.flatMap((g) => [g.x, g.x + g.width, g.x + Math.round(g.width / 2)]);
  const ys = others.flatMap((g) => [g.y, g.y + g.height, g.y + Math.round(g.height / 2)]);
  if (d.corner) {
    const sx = snapLines([d.x + d.width], xs);
    if (sx) {
      const width = Math.max(8, d.width + sx.by);
      if (!d.free) d.height = Math.max(8, Math.round(d.height * width / d.width));
      d.width = width;
      if (!sx.grid) d.guides.x.push(sx.at);
    }
    return;
  }
  const sx = snapLines([d.x, d.x + d.width, d.x + Math.round(d.width / 2)], xs);
  if (sx) { d.x = Math.max(0, d.x + sx.by); if (!sx.grid) d.guides.x.push(sx.at); }
  const sy = snapLines([d.y, d.y + d.height, d.y + Math.round(d.height / 2)], ys);
  if (sy) { d.y = Math.max(0, d.y + sy.by); if (!sy.grid) d.guides.y.push(sy.at); }
}

overlay.addEventListener("mousedown", (e) => {
  const p = panelPoint(e);
  if (!$("edit").checked) return send({ type: "click", x: p.x, y: p.y, window: gh.active });
  e.preventDefault();
  overlay.focus();
  const g = gaugeAt(p);
  select(g);
  if (!g) return;
  const corner = p.x > g.x + g.width - 12 && p.y > g.y + g.height - 12;
  drag = { key: keyOf(g), from: p, start: g, corner, x: g.x, y: g.y, width: g.width, height: g.height,
           guides: { x: [], y: [] }, moved: false };
});

overlay.addEventListener("mousemove", (e) => {
  const p = panelPoint(e);
  if (drag) {
    const dx = p.x - drag.from.x, dy = p.y - drag.from.y, s = drag.start;
    drag.moved = drag.moved || dx !== 0 || dy !== 0;
    drag.free = e.shiftKey;
    drag.x = s.x, drag.y = s.y, drag.width = s.width, drag.height = s.height;
    if (drag.corner) {
      // The aspect stays as it is unless Shift is held.
      drag.width = Math.max(8, s.width + dx);
      drag.height = e.shiftKey ? Math.max(8, s.height + dy) : Math.max(8, Math.round(s.height * drag.width / s.width));
    } else {
      drag.x = Math.max(0, s.x + dx);
      drag.y = Math.max(0, s.y + dy);
    }
    snapDrag(drag);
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
  const g = findGauge(d.key);
  if (g && d.moved) {
    if (!d.corner) {
      // A move keeps the size the line gives.
      place(g, { ...placeOf(g), x: d.x, y: d.y });
    } else {
      // The drawn area grows with the face: the line's sizes scale with it.
      const s = d.start;
      const width = Math.max(1, Math.round(s.line_width * d.width / s.width));
      const height = Math.max(1, Math.round(s.line_height * d.height / s.height));
      const keep = !d.free && s.line_sizes < 2;  // the face's own aspect, as the line had it
      place(g, { x: g.x, y: g.y, width, height: keep ? null : height });
    }
  }
  drawOverlay();
});

function nudge(e) {
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key];
  const g = selectedGauge();
  if (!steps || !g || !$("edit").checked || gh.awaiting) return false;
  const by = e.shiftKey ? 10 : 1;
  moveTo(g, g.x + steps[0] * by, g.y + steps[1] * by);
  return true;
}

document.addEventListener("keydown", (e) => {
  const typing = e.target instanceof HTMLInputElement && e.target.type !== "checkbox" && e.target.type !== "range";
  if (typing || e.target instanceof HTMLSelectElement) return;
  if ((e.ctrlKey || e.metaKey) && (e.key === "z" || e.key === "Z")) {
    e.preventDefault();
    return e.shiftKey ? redo() : undo();
  }
  if ((e.ctrlKey || e.metaKey) && e.key === "y") return e.preventDefault(), redo();
  if (nudge(e)) e.preventDefault();
});

function showCatalogue(m) {
  gh.catalogue = m;
  const list = $("add-gauge");
  list.replaceChildren();
  for (const mod of m.modules) {
    const group = document.createElement("optgroup");
    group.label = mod.module + (mod.problem ? " (cannot be loaded)" : "");
    for (const name of mod.gauges) group.append(new Option(name, mod.module + "!" + name));
    list.append(group);
  }
}

function addGauge() {
  const name = $("add-gauge").value;
  if (!name || gh.awaiting) return;
  const key = { name, window: gh.active };
  gh.selected = key;
  edit({ op: "add", key, place: { x: 16, y: 16, width: null, height: null } });
}

function removeGauge() {
  const g = selectedGauge();
  if (!g || gh.awaiting) return;
  edit({ op: "remove", key: keyOf(g), place: placeOf(g) });
  gh.selected = null;
  showSelected();
}

// ---------------------------------------------------------------------------
// Controls.

$("pause").onclick = () => send({ type: gh.paused ? "resume" : "pause" });
$("step").onclick = () => send({ type: "step" });
$("rate").onchange = () => send({ type: "rate", value: Number($("rate").value) });
$("zoom").onchange = () => { gh.zoomChosen = true; applyZoom(); };
$("edit").onchange = () => {
  if ($("edit").checked && !gh.catalogue) send({ type: "catalogue" });
  showSelected();
  drawOverlay();
};
for (const id of ["ed-x", "ed-y", "ed-w", "ed-h"]) $(id).addEventListener("change", () => typed(id));
$("undo").onclick = undo;
$("redo").onclick = redo;
$("add").onclick = addGauge;
$("remove").onclick = removeGauge;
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
$("disarm").onclick = () => send({ type: "disarm" });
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
