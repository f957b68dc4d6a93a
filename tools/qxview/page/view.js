// The live view: the machine's desktop drawn from the server's pictures, kept up to date by its
// events (nothing here asks again on a timer), and the person's input sent back.
"use strict";

const $ = (sel) => document.querySelector(sel);
const screenEl = $("#screen");
const windowsEl = $("#windows");
const trayEl = $("#tray");
const menusEl = $("#menus");
const statusEl = $("#status");
let activeWindow = null; // the window keys go to: the last one clicked
let desktop = null;
let chooser = null;
// For measurements: when the last desktop event arrived.
// And how many changes of windows were drawn as the part that changed, and how many whole.
window.qxView = { desktopEvents: 0, lastDesktopAt: 0, parts: 0, wholes: 0 };

function say(text, error) {
  statusEl.textContent = text;
  statusEl.className = error ? "error" : "";
}

async function post(path, fields) {
  const body = new URLSearchParams(fields).toString();
  try {
    const r = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body,
    });
    const answer = await r.json().catch(() => ({}));
    if (!r.ok) say(answer.error || "refused (" + r.status + ")", true);
    else say("");
    return answer;
  } catch (e) {
    say("the machine does not answer", true);
    return {};
  }
}

const input = (fields) => post("/input", fields);

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A menu's text: '&' marks the mnemonic ("&&" is one '&'); the accelerator after a tab.
function menuText(t) {
  return t.replace(/&&/g, "\u0001").replace(/&/g, "").replace(/\u0001/g, "&").replace("\t", "    ");
}

function buildMenu(serial, items) {
  const m = el("div", "menu");
  for (const it of items) {
    if (it.sep) { m.appendChild(el("div", "sep")); continue; }
    const row = el("div", "item", menuText(it.text));
    if (it.grayed) row.classList.add("grayed");
    if (it.checked) row.classList.add("checked");
    if (it.items.length) {
      row.classList.add("sub");
      row.appendChild(buildMenu(serial, it.items));
    } else if (!it.grayed) {
      row.addEventListener("click", (e) => {
        e.stopPropagation();
        input({ kind: "menu", serial, command: it.id });
      });
    }
    m.appendChild(row);
  }
  return m;
}

// Open menus: one made anew only when its items change, so that a menu a person is in (a
// cascade open under the pointer) stays as it is while the desktop changes elsewhere.
function showMenus(menus) {
  const keep = new Set();
  for (const menu of menus) {
    const sig = JSON.stringify(menu.items);
    let m = menusEl.querySelector(':scope > .menu[data-serial="' + menu.serial + '"]');
    keep.add(String(menu.serial));
    if (m && m.dataset.sig === sig) continue;
    if (m) m.remove();
    m = buildMenu(menu.serial, menu.items);
    m.dataset.serial = menu.serial;
    m.dataset.sig = sig;
    menusEl.appendChild(m);
    // Where the program asked, kept on the screen.
    const w = desktop.screen.w, h = desktop.screen.h;
    const x = Math.min(menu.x, w - m.offsetWidth - 2), y = Math.min(menu.y, h - m.offsetHeight - 2);
    m.style.left = Math.max(0, x) + "px";
    m.style.top = Math.max(0, y) + "px";
    // Where the page shows only part of the screen, the menu is brought into view.
    m.scrollIntoView({ block: "nearest", inline: "nearest" });
  }
  for (const m of [...menusEl.querySelectorAll(":scope > .menu[data-serial]")])
    if (!keep.has(m.dataset.serial)) m.remove();
}

function showBox(div, w) {
  let box = div.querySelector(".box");
  if (!w.box) { if (box) box.remove(); return; }
  if (!box) { box = el("div", "box"); div.appendChild(box); }
  box.textContent = "";
  box.appendChild(el("div", "text", w.box.text));
  const buttons = el("div", "buttons");
  for (const [id, name] of w.box.buttons) {
    const b = el("button", "", name);
    b.addEventListener("click", (e) => {
      e.stopPropagation();
      input({ kind: "box", window: w.id, command: id });
    });
    buttons.appendChild(b);
  }
  box.appendChild(buttons);
}

// A file dialog the program opened: a path typed, or cancelled.
function showFileDialogs(files) {
  const keep = new Set();
  for (const f of files) {
    const id = "f" + f.serial;
    keep.add(id);
    if (document.getElementById(id)) continue;
    const form = el("form", "menu filedialog");
    form.id = id;
    form.appendChild(el("div", "title", f.title || (f.save ? "Save as" : "Open")));
    if (f.filter) form.appendChild(el("div", "filter", f.filter.split("|").filter((x) => x).join("  ")));
    const path = el("input");
    path.name = "path";
    path.value = f.file;
    path.maxLength = 259;
    path.size = 40;
    form.appendChild(path);
    const ok = el("button", "", f.save ? "Save" : "Open");
    ok.type = "submit";
    const cancel = el("button", "", "Cancel");
    cancel.type = "button";
    cancel.addEventListener("click", () => input({ kind: "file", serial: f.serial }));
    form.appendChild(ok);
    form.appendChild(cancel);
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      input({ kind: "file", serial: f.serial, path: path.value });
    });
    form.style.left = "200px";
    form.style.top = "150px";
    menusEl.appendChild(form);
    path.focus();
  }
  for (const form of [...menusEl.querySelectorAll(".filedialog")])
    if (!keep.has(form.id)) form.remove();
}

function closeChooser() {
  if (chooser) chooser.remove();
  chooser = null;
}

// A combo box clicked: its list, for the person to pick from.
function showChooser(windowId, at, choose) {
  closeChooser();
  const m = el("div", "menu chooser");
  choose.items.forEach((text, index) => {
    const row = el("div", "item", text);
    row.addEventListener("click", (e) => {
      e.stopPropagation();
      closeChooser();
      input({ kind: "choose", window: windowId, control: choose.control, index });
    });
    m.appendChild(row);
  });
  m.style.left = at.x + "px";
  m.style.top = at.y + "px";
  menusEl.appendChild(m);
  chooser = m;
}

function onWindowMouse(div, e) {
  const w = div.qxWindow;
  const r = div.querySelector("canvas").getBoundingClientRect();
  // In the window's own pixels, however small the screen is drawn.
  const x = Math.floor((e.clientX - r.left) * w.w / r.width);
  const y = Math.floor((e.clientY - r.top) * w.h / r.height);
  activeWindow = w.id;
  screenEl.focus();
  return { window: w.id, x, y, screen: { x: w.x + x, y: w.y + y } };
}

// A picture from the server, with the version it is of; null when the server has none.
async function fetchPicture(url) {
  try {
    const r = await fetch(url, { cache: "no-store" });
    if (!r.ok) return null;
    const version = Number(r.headers.get("X-Picture-Version"));
    return { version, bitmap: await createImageBitmap(await r.blob()) };
  } catch (e) {
    return null;
  }
}

// A window's picture on its canvas, each change in the order the desktop made it: the part that
// changed drawn over the version the canvas shows, or the picture whole where the canvas shows
// another one (a new window, a change the page missed, a part the server has moved on from).
// The canvas's data-v is the version it shows.
function drawWindow(div, w) {
  if (div.qxWanted === w.v) return;
  div.qxWanted = w.v;
  const canvas = div.querySelector("canvas");
  canvas.style.width = w.w + "px";
  canvas.style.height = w.h + "px";
  const url = "/window/" + w.id + ".png";
  div.qxDrawing = (div.qxDrawing || Promise.resolve()).then(async () => {
    const shown = Number(canvas.dataset.v || 0);
    if (shown >= w.v) return; // a whole picture loaded meanwhile was already this one or later
    const p = w.p;
    if (p && shown === p.from) {
      const part = await fetchPicture(url + "?from=" + p.from + "&v=" + w.v);
      if (part && part.bitmap.width === p.w && part.bitmap.height === p.h) {
        canvas.getContext("2d").drawImage(part.bitmap, p.x, p.y);
        canvas.dataset.v = String(w.v);
        window.qxView.parts++;
        return;
      }
    }
    const whole = await fetchPicture(url + "?v=" + w.v);
    if (!whole) return; // the window is gone, or the next look brings it
    canvas.width = whole.bitmap.width;
    canvas.height = whole.bitmap.height;
    canvas.getContext("2d").drawImage(whole.bitmap, 0, 0);
    canvas.dataset.v = String(whole.version || w.v);
    window.qxView.wholes++;
  });
}

function showWindows(list, first) {
  const keep = new Set();
  list.forEach((w, z) => {
    keep.add(w.id);
    let div = document.getElementById("w" + w.id);
    const opened = !div;
    if (!div) {
      div = el("div", "window");
      div.id = "w" + w.id;
      const canvas = el("canvas");
      canvas.width = w.w;
      canvas.height = w.h;
      div.appendChild(canvas);
      canvas.addEventListener("mousedown", async (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        closeChooser();
        const at = onWindowMouse(div, e);
        const answer = await input({ kind: e.detail >= 2 ? "double" : "click", window: at.window, x: at.x, y: at.y });
        if (answer.choose) showChooser(at.window, at.screen, answer.choose);
      });
      canvas.addEventListener("contextmenu", (e) => {
        e.preventDefault();
        const at = onWindowMouse(div, e);
        input({ kind: "right", window: at.window, x: at.x, y: at.y });
      });
      windowsEl.appendChild(div);
    }
    div.qxWindow = w;
    div.dataset.title = w.title;
    div.classList.toggle("disabled", !w.enabled);
    // A window the program put partly off the screen is shown whole, as far as the screen
    // allows: its clicks are still counted from its own corner.
    div.style.left = Math.max(0, Math.min(w.x, desktop.screen.w - w.w)) + "px";
    div.style.top = Math.max(0, Math.min(w.y, desktop.screen.h - 28 - w.h)) + "px";
    div.style.zIndex = String(z + 1);
    drawWindow(div, w);
    showBox(div, w);
    // A window that opens where the page shows only part of the screen is brought into view.
    if (opened && !first && w.w > 0 && w.h > 0) div.scrollIntoView({ block: "nearest", inline: "nearest" });
  });
  for (const div of [...windowsEl.children])
    if (!keep.has(div.id.slice(1))) div.remove();
  if (activeWindow && !keep.has(activeWindow)) activeWindow = null;
}

function showTray(icons) {
  const keep = new Set();
  for (const t of icons) {
    keep.add("t" + t.id);
    let span = document.getElementById("t" + t.id);
    if (!span) {
      span = el("span", "icon");
      span.id = "t" + t.id;
      span.appendChild(el("img"));
      span.appendChild(el("span", "tip"));
      span.addEventListener("mousedown", (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        input({ kind: "tray", tray: t.id, button: e.detail >= 2 ? 2 : 0 });
      });
      span.addEventListener("contextmenu", (e) => {
        e.preventDefault();
        input({ kind: "tray", tray: t.id, button: 1 });
      });
      trayEl.appendChild(span);
    }
    span.dataset.icon = t.icon;
    span.dataset.tip = t.tip;
    span.title = t.tip;
    span.querySelector(".tip").textContent = t.tip;
    const img = span.querySelector("img");
    if (img.dataset.v !== String(t.v)) {
      img.dataset.v = String(t.v);
      img.src = "/tray/" + t.id + ".png?v=" + t.v;
      img.alt = t.icon;
    }
  }
  for (const span of [...trayEl.children])
    if (!keep.has(span.id)) span.remove();
}

// The screen drawn at a whole number of the display's pixels to each of its own (more than one
// only where the whole screen fits so), never by a fraction: a pixel font drawn at 0.8 loses
// strokes and cannot be read. The panel goes below the screen where the window cannot hold the
// two side by side at that size.
function fitScreen() {
  if (!desktop) return;
  const w = desktop.screen.w, h = desktop.screen.h;
  const dpr = window.devicePixelRatio || 1;
  const main = document.querySelector("main");
  const margins = 16, gap = 12, panel = 400;
  const wide = document.documentElement.clientWidth;
  const below = wide < w / dpr + margins + gap + panel;
  main.classList.toggle("below", below);
  const room = {
    w: wide - margins - (below ? 0 : gap + panel),
    h: window.innerHeight - margins - statusEl.offsetHeight - 4,
  };
  const scale = Math.max(1, Math.floor(Math.min(room.w / w, room.h / h) * dpr)) / dpr;
  screenEl.style.width = w + "px";
  screenEl.style.height = h + "px";
  screenEl.style.transform = scale !== 1 ? "scale(" + scale + ")" : "";
  const box = $("#screenbox");
  box.style.width = w * scale + "px";
  box.style.height = h * scale + "px";
  window.qxView.scale = scale;
  window.qxView.pixelsPerPixel = scale * dpr;
}

window.addEventListener("resize", fitScreen);

function onDesktop(d) {
  const first = !desktop;
  desktop = d;
  fitScreen();
  showWindows(d.windows, first);
  showTray(d.tray);
  showMenus(d.menus);
  showFileDialogs(d.files);
  window.qxView.desktopEvents++;
  window.qxView.lastDesktopAt = performance.now();
}

// The card's levels shown and taken in dBm: level - 149, from -102 to -10.
const DBM_MIN = -102, DBM_MAX = -10;
const dbm = (level) => (level < 48 ? DBM_MIN : level > 138 ? DBM_MAX : level - 149);
const level = (dBm) => Math.max(0, Math.min(255, Math.round(+dBm) + 149));
const stationName = (a, i) => {
  const s = a.stations.find((x) => x.i === i);
  return s ? '"' + s.ssid + '"' : "station " + i;
};

function onAir(a) {
  $("#link").textContent = "link: " + a.link.state +
    (a.link.station >= 0 ? " to " + stationName(a, a.link.station) : "");
  const body = $("#stations tbody");
  const keep = new Set();
  for (const s of a.stations) {
    const id = "s" + s.i;
    keep.add(id);
    let row = document.getElementById(id);
    if (!row) {
      row = el("tr");
      row.id = id;
      row.innerHTML = "<td><span class=name></span><br><span class=mac></span></td><td class=ch></td>" +
        "<td><input type=range min=" + DBM_MIN + " max=" + DBM_MAX + "> <span class=dbm></span></td>" +
        "<td class=noise></td><td><button type=button>Switch off</button></td>";
      const slider = row.querySelector("input");
      slider.addEventListener("input", () => {
        row.querySelector(".dbm").textContent = slider.value + " dBm";
      });
      slider.addEventListener("change", () => {
        post("/air", { op: "signal", station: s.i, signal: level(slider.value) });
      });
      // Switched off, and on again: the button says which it does now.
      const button = row.querySelector("button");
      button.addEventListener("click", () =>
        post("/air", { op: button.dataset.op, station: s.i }));
      body.appendChild(row);
    }
    row.classList.toggle("linked", a.link.station === s.i);
    row.classList.toggle("off", !s.on);
    row.querySelector(".name").textContent = s.ssid;
    row.querySelector(".mac").textContent = s.mac;
    row.title = s.kind + " " + s.mac;
    row.querySelector(".ch").textContent = s.channel;
    const slider = row.querySelector("input");
    if (document.activeElement !== slider) slider.value = dbm(s.signal);
    slider.disabled = !s.on;
    const button = row.querySelector("button");
    button.dataset.op = s.on ? "off" : "on";
    button.textContent = s.on ? "Switch off" : "Switch on";
    row.querySelector(".dbm").textContent = dbm(s.signal) + " dBm";
    row.querySelector(".noise").textContent = dbm(s.noise) + " dBm";
  }
  for (const row of [...body.children])
    if (!keep.has(row.id)) row.remove();
}

// The machine's log in one tab; what the programs told the debugger (its "debug" lines: traces
// such as a library call's failure while a program probes) in the other, so that a trace does not
// read as the machine's state.
const isDebugLine = (line) => /^\S+ \S+ debug: /.test(line);

function appendLog(log, lines) {
  if (!lines.length) return;
  const atEnd = log.hidden || log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  log.textContent += lines.map((x) => x + "\n").join("");
  if (log.textContent.length > 200000) log.textContent = log.textContent.slice(-150000);
  if (atEnd) log.scrollTop = log.scrollHeight;
}

function onLog(l) {
  appendLog($("#log"), l.lines.filter((x) => !isDebugLine(x)));
  appendLog($("#debuglog"), l.lines.filter(isDebugLine));
}

for (const tab of document.querySelectorAll("#logtabs button")) {
  tab.addEventListener("click", () => {
    for (const other of document.querySelectorAll("#logtabs button")) {
      const chosen = other === tab;
      other.setAttribute("aria-selected", String(chosen));
      const panel = document.getElementById(other.id.slice(4));
      panel.hidden = !chosen;
      if (chosen) panel.scrollTop = panel.scrollHeight;
    }
  });
}

$("#add").addEventListener("submit", (e) => {
  e.preventDefault();
  const f = Object.fromEntries(new FormData(e.target));
  post("/air", { op: "add", ...f, signal: level(f.signal), noise: level(f.noise) });
});

// Keys pressed while the screen has the focus go to the last window clicked.
screenEl.addEventListener("keydown", (e) => {
  if (!activeWindow || e.ctrlKey || e.altKey || e.metaKey) return;
  e.preventDefault();
  if (e.key.length === 1) {
    const code = e.key.charCodeAt(0);
    if (code >= 32 && code < 256) input({ kind: "char", window: activeWindow, code });
  } else {
    input({ kind: "key", window: activeWindow, key: e.key });
  }
});

document.addEventListener("mousedown", (e) => {
  if (chooser && !chooser.contains(e.target)) closeChooser();
});

function listen() {
  const events = new EventSource("/events");
  events.addEventListener("desktop", (e) => onDesktop(JSON.parse(e.data)));
  events.addEventListener("air", (e) => onAir(JSON.parse(e.data)));
  events.addEventListener("log", (e) => onLog(JSON.parse(e.data)));
  events.addEventListener("open", () => say("live"));
  events.addEventListener("error", () => {
    say("the machine does not answer; trying again", true);
    // A stream refused (too many pages open) is not asked for again by the browser itself.
    if (events.readyState === EventSource.CLOSED) setTimeout(listen, 2000);
  });
}
listen();
