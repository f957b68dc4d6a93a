#!/usr/bin/env python3
"""The live view in a real browser, as a person uses it.

`qxmachine demo --live` runs the Client Manager on real time and serves the view; headless
Chromium, driven over WebDriver (chromedriver, plain HTTP and JSON), loads the page, finds the
tray icon with its tooltip, right-clicks it for the tray menu, opens the status window and from
its menu bar the site monitor, which lists the air's stations, then drags the linked station's
signal slider down and waits for the tray icon's level to change. A screenshot of each step goes
into the output folder. Then it measures the time from a desktop change to the page showing it,
and the CPU an idle open page costs.

With QX_BROWSER_SERVED=1 the same walk runs on a running machine instead: `qxmachine start`, the
Client Manager (QX_CM_PROGRAM) started with `qxmachine run`, and `qxmachine view` attached to the
machine's server from a process of its own.

usage: live_view_test.py QXMACHINE OUTPUT_DIR
Exits 77 (skipped) when chromium or chromedriver is not installed.
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

SKIP = 77


def find(names, setting):
    if os.environ.get(setting):
        return os.environ[setting]
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    return None


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class WebDriver:
    def __init__(self, base):
        self.base = base
        self.session = None

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def s(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def start(self, chromium, profile):
        args = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,800"]
        # Chromium will not start as root without it; a person's browser keeps its sandbox.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": chromium, "args": args}}}}
        self.session = self.call("POST", "/session", caps, timeout=60)["sessionId"]

    def go(self, url):
        self.s("POST", "/url", {"url": url})

    def script(self, js, *args):
        return self.s("POST", "/execute/sync", {"script": js, "args": list(args)})

    def async_script(self, js, *args):
        return self.s("POST", "/execute/async", {"script": js, "args": list(args)})

    def find(self, css):
        found = self.s("POST", "/elements", {"using": "css selector", "value": css})
        return [list(e.values())[0] for e in found]

    def xpath(self, expr):
        found = self.s("POST", "/elements", {"using": "xpath", "value": expr})
        return [list(e.values())[0] for e in found]

    def click(self, element):
        self.s("POST", "/element/%s/click" % element, {})

    def click_xpath(self, what, expr):
        """Clicks the element found by `expr` once it is there (found again if the page made
        it anew between the look and the click)."""
        for attempt in range(5):
            found = wait(what, lambda: self.xpath(expr))
            try:
                return self.click(found[0])
            except RuntimeError as e:
                if "stale element" not in str(e) or attempt == 4:
                    raise

    def pointer(self, element, actions):
        """Pointer actions with moves relative to the element's centre, brought into view
        first (the page may show only part of the screen and the panel)."""
        self.script("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});",
                    {ELEMENT: element})
        seq = []
        for a in actions:
            if a[0] == "move":
                seq.append({"type": "pointerMove", "duration": a[3] if len(a) > 3 else 0,
                            "origin": {ELEMENT: element},
                            "x": int(a[1]), "y": int(a[2])})
            elif a[0] == "down":
                seq.append({"type": "pointerDown", "button": a[1]})
            elif a[0] == "up":
                seq.append({"type": "pointerUp", "button": a[1]})
            elif a[0] == "pause":
                seq.append({"type": "pause", "duration": a[1]})
        self.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                 "parameters": {"pointerType": "mouse"},
                                                 "actions": seq}]})
        self.s("DELETE", "/actions")

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))

    def element_png(self, element):
        """The element as the browser shows it on the screen, as PNG bytes."""
        return base64.b64decode(self.s("GET", "/element/%s/screenshot" % element))

    def resize(self, width, height):
        self.s("POST", "/window/rect", {"width": width, "height": height})

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", "/session/" + self.session, timeout=10)
            except Exception:
                pass


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def png_rgb(data):
    """A PNG's size and its pixels as RGB bytes, row after row (8-bit RGB or RGBA, not
    interlaced: what Chromium and the machine write)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, head = 8, b"", None
    while at < len(data):
        n = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        at += 12 + n
        if kind == b"IHDR":
            head = body
        elif kind == b"IDAT":
            idat += body
    width, height = int.from_bytes(head[0:4], "big"), int.from_bytes(head[4:8], "big")
    depth, color, interlace = head[8], head[9], head[12]
    assert depth == 8 and color in (2, 6) and interlace == 0, head
    step = 3 if color == 2 else 4
    raw, stride = zlib.decompress(idat), width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = row
        rows.append(bytes(row) if step == 3 else
                    bytes(v for x in range(width) for v in row[x * 4:x * 4 + 3]))
    return width, height, b"".join(rows)


def layout(driver):
    """How the page lays the screen and the panel out in the window now."""
    return driver.script("""
        const view = [document.documentElement.clientWidth, innerHeight];
        const inside = (e) => { const r = e.getBoundingClientRect();
          return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= view[0] &&
                 r.bottom <= view[1]; };
        const rect = (e) => { const r = e.getBoundingClientRect(); return [r.width, r.height]; };
        const out = {window: view, scale: window.qxView.scale,
                     pixelsPerPixel: window.qxView.pixelsPerPixel,
                     below: document.querySelector('main').classList.contains('below'),
                     wider: document.documentElement.scrollWidth > view[0],
                     scrolls: document.documentElement.scrollHeight > view[1],
                     screen: rect(document.querySelector('#screen')),
                     icon: rect(document.querySelector('#t0 img')),
                     box: rect(document.querySelector('#t0')), outside: []};
        for (const sel of ['#screen', '#taskbar', '#t0', '#stations',
                           '#stations input[type=range]', '#stations button',
                           '#add input', '#add button', '#logtabs button', '#log'])
          for (const e of document.querySelectorAll(sel))
            if (!inside(e) && out.outside.indexOf(sel) < 0) out.outside.push(sel);
        return out;""")


def same_pixels(driver, canvas):
    """A window's canvas as the browser shows it on the screen against what it holds (the
    machine's picture, as the page drew it): the size shown and how many pixels differ."""
    for _ in range(10):
        before, held = driver.script(
            "return [arguments[0].dataset.v, arguments[0].toDataURL('image/png')];",
            {ELEMENT: canvas})
        shown = driver.element_png(canvas)
        if driver.script("return arguments[0].dataset.v;", {ELEMENT: canvas}) != before:
            continue  # the window changed meanwhile
        w, h, want = png_rgb(base64.b64decode(held.split(",", 1)[1]))
        sw, sh, got = png_rgb(shown)
        differ = (sum(1 for i in range(0, len(want), 3) if want[i:i + 3] != got[i:i + 3])
                  if (sw, sh) == (w, h) else -1)
        return {"size": [sw, sh], "picture": [w, h], "differ": differ}
    return {"size": None, "differ": -1}


def wait(what, check, seconds=20.0, every=0.05):
    end = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("waited %.0f s for %s" % (seconds, what))
        time.sleep(every)


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def cpu_share(pids, seconds, more=()):
    """The CPU the processes use over `seconds`, in percent of a core (and that of `more`)."""
    a, b, t = cpu_seconds(pids), cpu_seconds(more), time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - t
    share = (100 * (cpu_seconds(pids) - a) / took, 100 * (cpu_seconds(more) - b) / took)
    return share if more else share[0]


def pids_where(match):
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % d, "rb") as f:
                cmd = f.read()
            with open("/proc/%s/environ" % d, "rb") as f:
                env = f.read()
        except OSError:
            continue
        if match(cmd, env):
            out.append(int(d))
    return out


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    tool, out = sys.argv[1], sys.argv[2]
    chromium = find(["chromium", "chromium-browser"], "QX_CHROMIUM")
    driver_bin = find(["chromedriver"], "QX_CHROMEDRIVER")
    if not chromium or not driver_bin:
        print("skipped: the browser test needs chromium and chromedriver (Debian's chromium and "
              "chromium-driver); neither QX_CHROMIUM/QX_CHROMEDRIVER nor PATH has them")
        return SKIP
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qxview-browser-")
    machine = os.path.join(work, "machine")
    procs = []
    stoppers = []
    driver = None
    url = None
    try:
        if os.environ.get("QX_BROWSER_SERVED"):
            # A running machine: its server, the Client Manager as one of its programs, and the
            # view attached from a process of its own.
            for args in (["create"], ["install"]):
                subprocess.run([tool, "--machine", machine] + args, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            with open(os.path.join(machine, "machine.ini"), "a") as ini:
                ini.write("[adapter]\nplugged = 1\n[air]\n"
                          "bss.1 = Oficina, 02:7A:66:0A:00:06, 6, 100, 50\n"
                          "bss.2 = Taller, 02:7A:66:0B:00:0B, 11, 72, 50\n")
            started = subprocess.run([tool, "--machine", machine, "start"], check=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            server = int(re.search(rb"its server is process (\d+)", started.stdout).group(1))
            stoppers.append(lambda: subprocess.run([tool, "--machine", machine, "stop"],
                                                   stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL).returncode == 0
                            or os.kill(server, signal.SIGKILL))
            env = dict(os.environ, QX_SCHED="live")
            program = os.environ["QX_CM_PROGRAM"]
            procs.append(subprocess.Popen([tool, "--machine", machine, "run", program],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          env=env, start_new_session=True))
            command = ["view", "--port", "0", "--seconds", "300"]
        else:
            command = ["demo", "--live", "--port", "0", "--seconds", "300"]
        demo = subprocess.Popen([tool, "--machine", machine] + command, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        procs.append(demo)
        seen = []
        start = time.monotonic()
        while url is None and time.monotonic() - start < 60:
            line = demo.stdout.readline().decode(errors="replace")
            if not line:
                break
            seen.append(line)
            m = re.search(r"http://127\.0\.0\.1:\d+/", line)
            if m:
                url = m.group(0)
        assert url, "the demo served no view:\n" + "".join(seen)
        print("the live view:", url)

        port = free_port()
        chromedriver = subprocess.Popen([driver_bin, "--port=%d" % port],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        procs.append(chromedriver)
        driver = WebDriver("http://127.0.0.1:%d" % port)
        wait("chromedriver", lambda: _ready(driver), 30)
        profile = os.path.join(work, "profile")
        driver.start(chromium, profile)
        shot = lambda name: driver.screenshot(os.path.join(out, name))

        # The machine's own cost with nobody looking, then with the page open and idle (the
        # tray only), for the figures at the end.
        machine_pids = pids_where(lambda cmd, env: (b"QX_MACHINE=" + os.path.abspath(
            machine).encode() + b"\0") in env)
        browser_pids = lambda: pids_where(lambda cmd, env: profile.encode() in cmd)
        time.sleep(1)
        alone = cpu_share(machine_pids, 4)

        # 1. The page, with the tray icon and its tooltip.
        driver.go(url)
        tip = wait("the tray icon's tip", lambda: driver.script(
            "const t = document.querySelector('#t0'); return t && t.dataset.tip;"))
        print("tray tip:", tip)
        assert " - " in tip, tip
        wait("the tray icon's picture", lambda: driver.script(
            "const i = document.querySelector('#t0 img'); return i.complete && i.naturalWidth;"))
        shot("01-page.png")
        # In a 1280x800 window the screen is drawn at its own size, one pixel of the page's
        # to each of its own: the panel gives way, below it (nothing wider than the window), and
        # while the page shows the screen's top the task bar with its tray stays in view. The
        # tray icon is drawn in its box, 16 by 16.
        fit = layout(driver)
        print("the page at 1280x800:", fit)
        assert fit["pixelsPerPixel"] == 1 and fit["screen"] == [1024, 768], fit
        assert fit["below"] and not fit["wider"], fit
        assert "#taskbar" not in fit["outside"] and "#t0" not in fit["outside"], fit
        assert fit["icon"] == fit["box"] == [16, 16], fit
        # The machine's log is the tab shown; the programs' debugger output is the other one.
        logs = wait("the machine's log and the debugger output", lambda: (lambda l: l if l[
            "log"] and l["debug"] else None)(driver.script(
                "return {log: document.querySelector('#log').textContent,"
                " debug: document.querySelector('#debuglog').textContent,"
                " shown: getComputedStyle(document.querySelector('#log')).display !== 'none',"
                " debugShown: getComputedStyle(document.querySelector('#debuglog')).display"
                " !== 'none'};")))
        assert logs["shown"] and not logs["debugShown"], logs
        assert " debug: " not in logs["log"], logs["log"]
        assert " machine: " in logs["log"], logs["log"]
        assert all(" debug: " in l for l in logs["debug"].splitlines()), logs["debug"]
        driver.click(driver.find("#tab-debuglog")[0])
        assert driver.script("return getComputedStyle(document.querySelector('#debuglog')).display"
                             " !== 'none' && getComputedStyle(document.querySelector('#log'))"
                             ".display === 'none';")
        shot("01-debugger-output.png")
        driver.click(driver.find("#tab-log")[0])
        idle_machine, idle_browser = cpu_share(machine_pids, 4, browser_pids())
        icon = driver.find("#t0")[0]
        driver.pointer(icon, [("move", 0, 0)])
        assert wait("the tooltip shown", lambda: driver.script(
            "const t = document.querySelector('#t0 .tip');"
            "return getComputedStyle(t).display !== 'none' && t.textContent;")) == tip
        shot("02-tray-tooltip.png")

        # 2. A right click: the tray menu.
        driver.pointer(icon, [("move", 0, 0), ("down", 2), ("up", 2)])
        wait("the tray menu", lambda: driver.find("#menus .menu"))
        shot("03-tray-menu.png")
        driver.click_xpath("the status item", "//div[@id='menus']//div[contains(@class,'item')"
                           " and contains(., 'Client Manager')]")

        # 3. The status window; from its menu bar, the site monitor.
        status = wait("the status window", lambda: driver.script(
            "return [...document.querySelectorAll('.window')].map(w => w.qxWindow)"
            ".find(w => w && w.title.endsWith('Client Manager') && w.v);"))
        wait("the status window's picture", lambda: driver.script(
            "const c = document.querySelector('#w%s canvas'); return c && +c.dataset.v > 0;"
            % status["id"]))
        shot("04-status-window.png")
        img = driver.find("#w%s canvas" % status["id"])[0]
        # The dialog as the browser shows it is the machine's picture pixel for pixel, its
        # text and all: nothing scaled or smoothed on the way.
        shown = same_pixels(driver, img)
        print("the status window on the screen against its picture:", shown)
        assert shown["differ"] == 0 and shown["size"] == [status["w"], status["h"]], shown
        # The menu bar's third menu ("Avanzado"), as the desktop's picture lays it out: the
        # bar follows the 18-pixel caption.
        scale = driver.script("return window.qxView.scale;")
        driver.pointer(img, [("move", (130 - status["w"] / 2) * scale,
                              (31 - status["h"] / 2) * scale), ("down", 0), ("up", 0)])
        wait("the site monitor's item", lambda: driver.xpath(
            "//div[@id='menus']//div[contains(@class,'item') and contains(., 'lugar')]"))
        shot("05-advanced-menu.png")
        driver.click_xpath("the site monitor's item", "//div[@id='menus']//div[contains(@class,"
                           "'item') and contains(., 'lugar')]")
        monitor = wait("the site monitor", lambda: driver.script(
            "return [...document.querySelectorAll('.window')].map(w => w.qxWindow)"
            ".find(w => w && w.title.indexOf('lugar') >= 0);"))
        stations = driver.script("return [...document.querySelectorAll('#stations tbody tr')]"
                                 ".map(r => r.querySelector('.name').textContent);")
        print("the air:", stations)
        linked = wait("a linked station", lambda: driver.script(
            "const r = document.querySelector('#stations tr.linked'); return r && r.id;"))
        # Stations go by their network names, in the table and in the link's line.
        air = json.loads(urllib.request.urlopen(url + "air", timeout=5).read())
        assert stations == [st["ssid"] for st in air["stations"]], (stations, air)
        link = driver.script("return document.querySelector('#link').textContent;")
        assert '"%s"' % driver.script("return document.querySelector('#%s .name').textContent;"
                                      % linked) in link, link
        mac = driver.script("return document.querySelector('#%s .mac').textContent;" % linked)
        mac = re.search(r"([0-9A-F]{2}:){5}[0-9A-F]{2}", mac).group(0).replace(":", "")

        def monitor_text():
            try:
                with urllib.request.urlopen(url + "window/%s.txt" % monitor["id"], timeout=5) as r:
                    return r.read().decode()
            except urllib.error.URLError:
                return ""
        listed = wait("the site monitor listing " + mac, lambda: mac in monitor_text() and
                      monitor_text())
        assert mac in listed
        wait("the site monitor's picture", lambda: driver.script(
            "const c = document.querySelector('#w%s canvas'); return c && +c.dataset.v > 0;"
            % monitor["id"]))
        shot("06-site-monitor.png")

        # 4. The linked station's signal slider dragged down to nothing: the tray icon's level
        # changes within two seconds (the machine runs on real time).
        before = driver.script("return document.querySelector('#t0').dataset.icon;")
        slider = driver.find("#%s input[type=range]" % linked)[0]
        width = driver.script("return arguments[0].getBoundingClientRect().width;",
                              {ELEMENT: slider})
        # The slider runs in dBm, as the panel shows the signal.
        value, low, high = driver.script(
            "const s = arguments[0]; return [+s.value, +s.min, +s.max];",
            {ELEMENT: slider})
        assert (low, high) == (-102, -10), (low, high)
        thumb = -width / 2 + width * (value - low) / (high - low)
        driver.pointer(slider, [("move", thumb, 0), ("down", 0),
                                ("move", -width / 2 + 1, 0, 200), ("up", 0)])
        moved = time.monotonic()
        after = wait("the tray icon to change from " + before, lambda: (lambda i: i != before and i)(
            driver.script("return document.querySelector('#t0').dataset.icon;")), 10, 0.02)
        took = time.monotonic() - moved
        print("slider at %s; tray icon %s -> %s after %.2f s" % (
            driver.script("return arguments[0].value;",
                          {ELEMENT: slider}), before, after, took))
        shot("07-after-slider.png")
        assert took <= 2.0, "the tray icon changed only after %.2f s" % took

        # The site monitor's rows changed with the signal: the page drew only the parts that
        # changed over what it showed, and what it shows is the window's picture whole, pixel
        # for pixel.
        same = driver.async_script("""
            const done = arguments[arguments.length - 1];
            const id = arguments[0];
            const canvas = document.querySelector('#w' + id + ' canvas');
            const pause = (ms) => new Promise((res) => setTimeout(res, ms));
            (async () => {
              for (let tries = 0; tries < 10; tries++) {
                const r = await fetch('/window/' + id + '.png', {cache: 'no-store'});
                const v = Number(r.headers.get('X-Picture-Version'));
                const whole = await createImageBitmap(await r.blob());
                for (let t = 0; t < 100 && Number(canvas.dataset.v) < v; t++) await pause(20);
                if (Number(canvas.dataset.v) !== v) continue; // changed again meanwhile
                const shown = canvas.getContext('2d')
                    .getImageData(0, 0, canvas.width, canvas.height).data;
                const o = new OffscreenCanvas(whole.width, whole.height).getContext('2d');
                o.drawImage(whole, 0, 0);
                const want = o.getImageData(0, 0, whole.width, whole.height).data;
                let differ = shown.length === want.length ? 0 : -1;
                for (let i = 0; differ >= 0 && i < want.length; i++) if (shown[i] !== want[i]) differ++;
                return done({version: v, differ, parts: window.qxView.parts});
              }
              done({version: 0, differ: -1, parts: window.qxView.parts});
            })();""", monitor["id"])
        print("the site monitor as the page shows it:", same)
        assert same["version"] and same["differ"] == 0, same
        assert same["parts"] > 0, same

        # The station the card is not linked to, switched off in the panel and on again: the
        # button says which it does, and the air has the station back.
        other = driver.script("return document.querySelector('#stations tbody tr:not(.linked)')"
                              ".id;")
        index = int(other[1:])

        def station_on():
            stations = json.loads(urllib.request.urlopen(url + "air", timeout=5).read())
            return [st["on"] for st in stations["stations"] if st["i"] == index][0]

        for want, label in ((False, "Switch on"), (True, "Switch off")):
            button = driver.find("#%s button" % other)[0]
            driver.script("arguments[0].scrollIntoView({block: 'center'});", {ELEMENT: button})
            driver.click(button)
            wait("the station switched %s" % ("on" if want else "off"), lambda: driver.script(
                "const r = document.querySelector('#%s'); return r.classList.contains('off') "
                "!== arguments[0] && r.querySelector('button').textContent === arguments[1];"
                % other, want, label))
            assert station_on() == want, want
            if not want:
                shot("08-switched-off.png")

        # 5. Figures: a desktop change to the page showing it (a tray right click's menu, from
        # the click's request to the menu in the page: an upper bound), and an idle page's CPU.
        samples = driver.async_script("""
            const done = arguments[arguments.length - 1];
            const out = [];
            const menus = document.querySelector('#menus');
            const post = (f) => fetch('/input', {method: 'POST', body: new URLSearchParams(f)});
            const until = (ok) => new Promise((res) => {
              if (ok()) return res();
              const o = new MutationObserver(() => { if (ok()) { o.disconnect(); res(); } });
              o.observe(menus, {childList: true, subtree: true});
            });
            (async () => {
              for (let i = 0; i < 20; i++) {
                const t0 = performance.now();
                await post({kind: 'tray', tray: 0, button: 1});
                await until(() => menus.querySelector('.menu'));
                out.push(performance.now() - t0);
                const serial = menus.querySelector('.menu').dataset.serial;
                await post({kind: 'menu', serial, command: 0});
                await until(() => !menus.querySelector('.menu'));
              }
              done(out);
            })();""")
        busy_machine, busy_browser = cpu_share(machine_pids, 5, browser_pids())
        figures = [
            "desktop change to page (ms): median %.1f, max %.1f over %d changes" % (
                statistics.median(samples), max(samples), len(samples)),
            "CPU, %% of a core: the machine alone (tray only, nobody looking) %.1f" % alone,
            "CPU, %% of a core: an idle open page (tray only): machine %.1f, browser %.1f" % (
                idle_machine, idle_browser),
            "CPU, %% of a core: a page open on the status window and the site monitor, nobody "
            "acting: machine %.1f, browser %.1f" % (busy_machine, busy_browser),
        ]
        for line in figures:
            print(line)
        with open(os.path.join(out, "figures.txt"), "w") as f:
            f.write("\n".join(figures) + "\n")
        # A large window holds the screen and the panel side by side, nothing to scroll, the
        # screen still at its own size.
        driver.resize(1920, 1200)
        big = wait("the page laid out for a large window", lambda: (lambda f: f if f["window"][
            0] > 1800 and not f["below"] else None)(layout(driver)))
        driver.script("window.scrollTo(0, 0);")
        shot("09-large-window.png")
        print("the page at 1920x1200:", big)
        assert big["pixelsPerPixel"] == 1 and big["screen"] == [1024, 768], big
        assert not big["scrolls"] and not big["wider"] and not big["outside"], big
        print("screenshots in", out)
        return 0
    except Exception:
        # What the page and the machine showed when it went wrong.
        try:
            driver.screenshot(os.path.join(out, "failure.png"))
            with urllib.request.urlopen(url + "state", timeout=5) as r:
                print("the desktop at the failure:", r.read().decode(errors="replace"))
            print("the page said:", driver.script("return document.querySelector('#status')"
                                                  ".textContent;"))
        except Exception as e:
            print("(no more to show: %s)" % e)
        raise
    finally:
        if driver:
            driver.quit()
        for p in reversed(procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
        for stop in stoppers:
            stop()
        shutil.rmtree(work, ignore_errors=True)


def _ready(driver):
    try:
        return driver.call("GET", "/status", timeout=2).get("ready")
    except Exception:
        return False


if __name__ == "__main__":
    sys.exit(main())
