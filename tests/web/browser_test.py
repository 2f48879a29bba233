#!/usr/bin/python3
"""The web game in Debian's headless Chromium, against a real zelvo-server that serves the page.

  tests/web/browser_test.py [--server build/ci/server/zelvo-server] [--web build/web/web]
                            [--game build/ci/src/app/zelvo] [--shots DIR]

Cases (each browser case in a fresh browser profile):
  shims    build/web/checks/web_checks.js under node: what the browser build supplies itself
  online   the page from zelvo-server: a click on "Play as guest" signs in and reaches the online menu,
           whose screenshot shows the wooden background, the green quick-game buttons with their
           labels, the gold title and the player's name
  online-table  the page again: the kept credentials sign in by themselves, and a quick table
           with the server's bots opens over the real-time WebSocket
  offline  the page from a plain file server, no zelvo-server at all: the embedded services
           (?server=embedded) run the offline menu; finger taps (touch input) close its help and
           open a game against the computer, which throws (the screenshot shows the board, the
           shells and the throw button); the board's quit button leads back to the menu, and a
           second game, in Arabic, opens and throws
  match    a browser player and the desktop program's automated player (zelvo --headless
           --autoplay online) meet at one quick table of a fresh zelvo-server, with no bots, and
           play it to the end; both results agree with each other and with the prize rule, the
           browser's results window is seen on its screenshot, and its leave button leads back to
           the online menu
Prints one line per case and the time it took; exits 1 when any failed.
Needs: apt-get install chromium chromium-driver python3-selenium
"""
import argparse
import functools
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER_CONFIG = {"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2}}


def start_server(binary, web, data):
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump(SERVER_CONFIG, f)
    proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--data", data, "--config",
                             os.path.join(data, "config.json"), "--web", web],
                            stdout=subprocess.PIPE, stderr=open(os.path.join(data, "server.log"), "w"), text=True)
    line = proc.stdout.readline()
    m = re.search(r"listening on [^ ]*:(\d+)", line)
    if not m:
        proc.kill()
        raise RuntimeError("zelvo-server did not start: " + line)
    return proc, int(m.group(1))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def start_file_server(web):
    handler = functools.partial(QuietHandler, directory=web)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, httpd.server_address[1]


def browser(profile):
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for a in ["--headless=new", "--no-sandbox", "--hide-scrollbars", "--enable-unsafe-swiftshader",
              "--window-size=540,960", "--user-data-dir=" + profile, "--autoplay-policy=no-user-gesture-required"]:
        o.add_argument(a)
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    # The viewport exactly 540 x 960, as a phone held upright.
    d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                      {"width": 540, "height": 960, "deviceScaleFactor": 1, "mobile": False})
    return d


def run_script(d, url, steps, limit):
    """Opens `url` with the script `steps`; answers (state, console lines) once it ends or `limit` s pass."""
    d.get(url + "?" + urllib.parse.urlencode({"script": steps}) if "?" not in url
          else url + "&" + urllib.parse.urlencode({"script": steps}))
    end = time.monotonic() + limit
    state = None
    while time.monotonic() < end:
        state = d.execute_script("return (window.Module && Module.zelvoState) || null")
        if state and state.get("script") not in (None, "", "running"):
            break
        time.sleep(0.2)  # a real browser in real time: nothing to step but the wall clock
    logs = [e["message"] for e in d.get_log("browser")]
    return state, logs


def wait_for(d, good, limit):
    """The page's game state once `good` holds for it, or the last one seen after `limit` s."""
    end = time.monotonic() + limit
    state = {}
    while time.monotonic() < end:
        state = d.execute_script("return (window.Module && Module.zelvoState) || null") or {}
        if good(state):
            break
        time.sleep(0.2)  # a real browser in real time: nothing to step but the wall clock
    return state


def click(d, x, y):
    """A mouse press and release at a point of the viewport, as the browser delivers real input."""
    for kind in ("mousePressed", "mouseReleased"):
        d.execute_cdp_cmd("Input.dispatchMouseEvent",
                          {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})


def touch(d, x, y):
    """A finger down and up at a point of the viewport."""
    d.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
    d.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})


def canvas_varies(png_path):
    """The screenshot is a drawn frame, not one flat colour (a black canvas means nothing ran)."""
    with open(png_path, "rb") as f:
        data = f.read()
    return len(set(data[len(data) // 4: len(data) // 4 + 4096])) > 16


class Shot:
    """The pixels of a screenshot as the browser writes it (an 8-bit RGB or RGBA PNG, not interlaced)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError(path + ": not a PNG")
        pos, idat = 8, []
        while pos + 8 <= len(data):
            n, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + n]
            if kind == b"IHDR":
                self.w, self.h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour not in (2, 6) or interlace:
                    raise ValueError(f"{path}: a PNG of {depth}-bit colour type {colour}, interlace {interlace}")
                self.bpp = 3 if colour == 2 else 4
            elif kind == b"IDAT":
                idat.append(body)
            pos += 12 + n
        raw = zlib.decompress(b"".join(idat))
        stride, bpp = self.w * self.bpp, self.bpp
        prev = bytearray(stride)
        self.rows = []
        for y in range(self.h):
            start = y * (stride + 1)
            kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
            if kind == 1:  # each byte after the one to its left
                for i in range(bpp, stride):
                    line[i] = (line[i] + line[i - bpp]) & 255
            elif kind == 2:  # after the one above
                line = bytearray((a + b) & 255 for a, b in zip(line, prev))
            elif kind == 3:  # after the mean of both
                for i in range(stride):
                    line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + prev[i]) // 2) & 255
            elif kind == 4:  # after the nearest of left, above and above-left
                for i in range(stride):
                    a, b = (line[i - bpp] if i >= bpp else 0), prev[i]
                    c = prev[i - bpp] if i >= bpp else 0
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            self.rows.append(line)
            prev = line

    def at(self, x, y):
        i = x * self.bpp
        return tuple(self.rows[y][i:i + 3])

    def share(self, x, y, w, h, pred):
        """The share of the pixels in a rectangle (every other one each way) for which `pred` holds."""
        points = [(i, j) for j in range(y, y + h, 2) for i in range(x, x + w, 2)]
        return sum(1 for i, j in points if pred(*self.at(i, j))) / len(points)


# Colours of the game's known regions (red, green, blue).
def brownish(r, g, b): return r > g > b and 20 < r < 170
def green(r, g, b): return g > r and g > b and g > 80
def light(r, g, b): return r > 200 and g > 180 and b > 130
def gold(r, g, b): return r > 200 and g > 160 and b < 170
def red(r, g, b): return r > 100 and g < 70 and b < 70
def wine(r, g, b): return r > 60 and r > 2.5 * g and r > 2.5 * b  # red, bright or dimmed
def parchment(r, g, b): return r > 200 and g > 170 and b > 110
def ink(r, g, b): return r < 110 and g < 80 and b < 60
def night(r, g, b): return r < 40 and g < 40 and b < 40


def regions_hold(name, shot_path, table):
    """Each row (what, x, y, w, h, colour, least share, most share) of the 540 x 960 screenshot."""
    shot = Shot(shot_path)
    ok = (shot.w, shot.h) == (540, 960)
    if not ok:
        print(f"{name}: {shot_path} is {shot.w} x {shot.h}, not 540 x 960")
        return False
    for what, x, y, w, h, colour, least, most in table:
        got = shot.share(x, y, w, h, colour)
        if not least <= got <= most:
            print(f"{name}: {what}: {got:.2f} of ({x}, {y}, {w} x {h}) is {colour.__name__}, "
                  f"want {least} to {most} ({shot_path})")
            ok = False
    return ok


def differ(path_a, path_b, x, y, w, h):
    """The share of a rectangle's pixels that two screenshots do not have alike."""
    a, b = Shot(path_a), Shot(path_b)
    points = [(i, j) for j in range(y, y + h) for i in range(x, x + w)]
    return sum(1 for i, j in points if a.at(i, j) != b.at(i, j)) / len(points)


# The online menu: the wooden background beside the buttons, the two green quick-game buttons and
# the first one's label, the gold title, and the player's name and coins at the top.
ONLINE_MENU = [
    ("wooden background beside the buttons", 0, 350, 8, 300, brownish, 0.8, 1),
    ("the 2-player quick-game button", 40, 305, 220, 45, green, 0.6, 1),
    ("the 4-player quick-game button", 280, 305, 220, 45, green, 0.6, 1),
    ("the first one's label", 80, 312, 140, 30, light, 0.03, 0.6),
    ("the gold title", 185, 135, 170, 50, gold, 0.1, 0.8),
    ("the player's name and coins", 130, 30, 210, 80, light, 0.02, 0.5),
]
# The offline board: the night sky beside it, the red cloth with its light squares, the shells'
# row, and the throw button at the bottom with its label (dimmed while the computer plays).
OFFLINE_BOARD = [
    ("night beside the board", 0, 0, 30, 300, night, 0.9, 1),
    ("the board's cloth", 100, 560, 100, 100, red, 0.4, 1),
    ("the board's light squares", 290, 300, 200, 150, light, 0.1, 0.7),
    ("the row of shells", 120, 780, 300, 40, light, 0.15, 0.9),
    ("the throw button", 185, 850, 170, 60, wine, 0.4, 1),
    ("its label", 215, 862, 110, 35, light, 0.03, 0.6),
]
# The offline menu: the gold title, the small board, the green online button and the red buttons
# of the games on this device.
OFFLINE_MENU = [
    ("the gold title", 175, 65, 190, 60, gold, 0.1, 0.8),
    ("the small board's squares", 140, 330, 100, 40, light, 0.3, 1),
    ("the online button", 125, 497, 290, 30, green, 0.5, 1),
    ("the one-player button", 95, 548, 350, 55, wine, 0.5, 1),
    ("the two-player button", 95, 628, 350, 55, wine, 0.5, 1),
]
# The results window: the parchment panel over the middle with its title, the players' rows,
# the green share buttons and the red leave button, the shaded edges beside it.
RESULTS = [
    ("the panel over the middle", 70, 430, 400, 170, parchment, 0.8, 1),
    ("its title", 100, 210, 340, 45, ink, 0.04, 0.6),
    ("the players' rows", 60, 290, 320, 120, ink, 0.02, 0.6),
    ("the share button", 70, 625, 170, 40, green, 0.6, 1),
    ("the leave button", 140, 695, 260, 40, red, 0.4, 1),
    ("its label", 220, 700, 100, 30, light, 0.03, 0.6),
    ("the shaded edges", 0, 100, 20, 800, parchment, 0, 0.05),
]


def check(name, state, logs, want_scene, shot):
    errors = [l for l in logs if "Uncaught" in l or "RuntimeError" in l or "Aborted" in l]
    ok = (state is not None and state.get("script") == "done" and state.get("scene") == want_scene
          and not errors and canvas_varies(shot))
    if not ok:
        print(f"{name}: state {state}, want scene {want_scene}")
        for l in logs[-40:]:
            print("  console: " + l)
    return ok


def online_cases(args, tmp, shots, results):
    server, port = start_server(args.server, os.path.abspath(args.web), os.path.join(tmp, "online"))
    try:
        t0 = time.monotonic()
        d = browser(os.path.join(tmp, "profile-online"))
        try:
            # The script only waits; the sign-in is a real click on the guest button, through the
            # browser's input, where a player's finger would land on a phone held upright.
            # (The last wait outlasts the two seconds after which the page writes its storage.)
            d.get(f"http://127.0.0.1:{port}/?" + urllib.parse.urlencode(
                {"script": "until-scene LoginSplash 30\nwait 0.5\nuntil-scene MenuScene 60\nwait 3\n"}))
            wait_for(d, lambda s: s.get("scene") == "LoginSplash", 60)
            time.sleep(1)  # the sign-in screen's buttons slide in
            splash = os.path.join(shots, "online-splash.png")
            d.save_screenshot(splash)
            click(d, 270, 670)
            state = wait_for(d, lambda s: s.get("script") != "running", 90)
            logs = [e["message"] for e in d.get_log("browser")]
            shot = os.path.join(shots, "online-menu.png")
            d.save_screenshot(shot)
            # The big files came compressed (the server's gzipped copies) and were read whole.
            sizes = d.execute_script(
                "return performance.getEntriesByType('resource').filter(e => /zelvo\\.(wasm|js|data)$/.test(e.name))"
                ".map(e => [e.name.split('/').pop(), e.encodedBodySize, e.decodedBodySize])")
            packed = {n: (enc, dec) for n, enc, dec in sizes}
            print("online: first frame after %.0f ms; transferred %s" % (
                (state or {}).get("firstFrame") or -1,
                ", ".join(f"{n} {enc} B of {dec} B" for n, (enc, dec) in sorted(packed.items()))))
            compressed = len(packed) == 3 and all(0 < enc < dec for enc, dec in packed.values())
            if not compressed:
                print("online: the page's files did not come compressed")
            ok = check("online", state, logs, "MenuScene", shot) and compressed
            results.append(("online", regions_hold("online", shot, ONLINE_MENU) and ok, time.monotonic() - t0))
            # The page again: the guest's credentials were kept in the browser's storage, so it
            # signs in without a click; a quick table then fills with the server's bots over the
            # real-time WebSocket and the board opens (the clock 4 times faster: the table waits
            # for people 7.5 s instead of 30).
            t0 = time.monotonic()
            state, logs = run_script(d, f"http://127.0.0.1:{port}/?speed=4",
                                     "until-scene MenuScene 60\ntap QuickGameButton\nuntil-scene GameScene 90\n"
                                     "wait 1\n", 150)
            shot = os.path.join(shots, "online-table.png")
            d.save_screenshot(shot)
            results.append(("online-table", check("online-table", state, logs, "GameScene", shot),
                            time.monotonic() - t0))
        finally:
            d.quit()
    finally:
        server.terminate()
        server.wait(10)


def offline_case(args, tmp, shots, results):
    files, fport = start_file_server(os.path.abspath(args.web))
    t0 = time.monotonic()
    d = browser(os.path.join(tmp, "profile-offline"))
    scene = lambda: (d.execute_script("return (window.Module && Module.zelvoState) || null") or {}).get("scene")
    try:
        # Taps with a finger, through the browser's touch input: the help panel's close
        # button, then "One player"; the script then throws once on the board.
        d.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 1})
        d.get(f"http://127.0.0.1:{fport}/?" + urllib.parse.urlencode(
            {"server": "embedded", "scene": "MainMenu",
             "script": "until-scene MainMenu 30\nuntil-scene Ara_GameBourd 60\nwait 1\ntap RollButton\n"
                       "wait 1.5\n"}))
        wait_for(d, lambda s: s.get("scene") == "MainMenu", 60)
        time.sleep(1)  # the help panel opens
        touch(d, 270, 695)
        time.sleep(0.5)
        touch(d, 270, 575)
        state = wait_for(d, lambda s: s.get("script") != "running", 90)
        logs = [e["message"] for e in d.get_log("browser")]
        shot = os.path.join(shots, "offline-board.png")
        d.save_screenshot(shot)
        ok = check("offline", state, logs, "Ara_GameBourd", shot) and regions_hold("offline", shot, OFFLINE_BOARD)
        # The board's quit button (top left) leads back to the menu, drawn whole; there the
        # Arabic box is ticked, and a second game opens and throws on a finger's tap.
        touch(d, 55, 80)
        state = wait_for(d, lambda s: s.get("scene") == "MainMenu", 10)
        time.sleep(1.5)  # the small board shows within a second of the menu's opening
        menu = os.path.join(shots, "offline-menu-after-quit.png")
        d.save_screenshot(menu)
        if state.get("scene") != "MainMenu":
            print(f"offline: the quit button led to {state}")
            ok = False
        ok = regions_hold("offline", menu, OFFLINE_MENU) and ok
        touch(d, 90, 755)
        time.sleep(0.5)
        touch(d, 270, 575)
        wait_for(d, lambda s: s.get("scene") == "Ara_GameBourd", 10)
        time.sleep(1)  # the board settles
        before = os.path.join(shots, "offline-board-ar-before.png")
        d.save_screenshot(before)
        touch(d, 270, 880)
        time.sleep(1.5)  # the shells fall
        after = os.path.join(shots, "offline-board-ar.png")
        d.save_screenshot(after)
        if scene() != "Ara_GameBourd":
            print(f"offline: the second game is not on the board but on {scene()}")
            ok = False
        ok = regions_hold("offline", after, OFFLINE_BOARD) and ok
        # The throw shows its count in the line under the move ("= ?" before it).
        if differ(before, after, 200, 95, 140, 40) < 0.01:
            print("offline: the second game's throw changed nothing on the count line")
            ok = False
        errors = [e["message"] for e in d.get_log("browser") if re.search("Uncaught|RuntimeError|Aborted", e["message"])]
        for e in errors:
            print("offline: console: " + e)
        results.append(("offline", ok and not errors, time.monotonic() - t0))
    finally:
        d.quit()
        files.shutdown()


def metric(port, name):
    text = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10).read().decode()
    m = re.search(r"^" + re.escape(name) + r" ([0-9.]+)$", text, re.M)
    return float(m.group(1)) if m else -1


def match_case(args, tmp, shots, results):
    """A browser player against the desktop program's automated player, at one quick table."""
    t0 = time.monotonic()
    data = os.path.join(tmp, "match")
    server, port = start_server(args.server, os.path.abspath(args.web), data)
    d = desk = None
    ok = True
    try:
        d = browser(os.path.join(tmp, "profile-match"))
        # Through a whole match the page's player is the same automated player as the desktop's
        # (?autoplay=online): it taps the guest button, the quick mode and the quick game, the
        # shells and the pawns as a person would, and stays on the results window. Both clocks run
        # faster; the page's, 6 times, leaves the desktop player 5 s to join the table before the
        # table's first player fills it with bots (it joins within about a second and a half).
        d.get(f"http://127.0.0.1:{port}/?" + urllib.parse.urlencode({"autoplay": "online", "mode": "quick",
                                                                     "speed": "6"}))
        end = time.monotonic() + 90
        while metric(port, "zelvo_rooms") < 1 and time.monotonic() < end:
            time.sleep(0.1)  # a real server and browser in real time
        out = open(os.path.join(data, "desktop.out"), "w+")
        err = open(os.path.join(data, "desktop.err"), "w+")
        env = dict(os.environ, SDL_AUDIODRIVER=os.environ.get("SDL_AUDIODRIVER", "dummy"))
        desk = subprocess.Popen([args.game, "--headless", "--autoplay", "online", "--mode", "quick", "--speed", "8",
                                 "--seconds", "5400", "--seed", "22", "--profile", os.path.join(data, "desktop"),
                                 "--server", f"http://127.0.0.1:{port}"], stdout=out, stderr=err, env=env)
        end = time.monotonic() + 600
        ap = {}
        while time.monotonic() < end:
            ap = d.execute_script("return (window.Module && Module.zelvoAutoplay) || null") or {}
            if "place" in ap and desk.poll() is not None:
                break
            time.sleep(0.2)  # a real browser in real time
        time.sleep(0.5)  # the results window's last animation
        shot = os.path.join(shots, "match-results.png")
        d.save_screenshot(shot)
        status = desk.wait(60)
        out.seek(0)
        err.seek(0)
        desk_text = out.read()
        try:
            dk = json.loads(desk_text[desk_text.index("{"):])
        except ValueError:
            dk = {}
        print("match: browser %s; desktop exit %s %s" % (json.dumps(ap), status, desk_text.strip()))
        if status != 0 or not dk.get("finished"):
            print("match: the desktop player did not finish:\n" + err.read()[-3000:])
            ok = False
        if "place" not in ap:
            print("match: the browser player did not reach the results")
            ok = False
        # One room for both players, no bots: places 1 and 2; both results windows list the same
        # players on the same final board, and the prize moves the fee from the second to the first.
        fee = 500
        expectations = [
            ("the same room", ap.get("room"), dk.get("room")),
            ("the same places", ap.get("places"), dk.get("places")),
            ("the same final board", ap.get("board"), dk.get("board")),
            ("places 1 and 2", sorted([ap.get("place"), dk.get("place")], key=str), [1, 2]),
            ("two players listed", len(ap.get("places") or []), 2),
            ("the browser player listed at its place", (ap.get("places") or [None] * 3)[(ap.get("place") or 3) - 1],
             ap.get("me")),
        ]
        for who in (ap, dk):
            if isinstance(who.get("coins_before"), int) and isinstance(who.get("coins_after"), int):
                expectations.append((f"{who.get('me')}'s coins", who["coins_after"] - who["coins_before"],
                                     fee if who.get("place") == 1 else -fee))
            else:
                expectations.append((f"{who.get('me')}'s coins", who.get("coins_after"), "a number"))
        for what, got, want in expectations:
            if got != want or got is None:
                print(f"match: {what}: {got!r}, want {want!r}")
                ok = False
        ok = regions_hold("match", shot, RESULTS) and ok
        # The results window's leave button, a real click, leads back to the online menu.
        click(d, 270, 715)
        state = wait_for(d, lambda s: s.get("scene") == "MenuScene", 30)
        if state.get("scene") != "MenuScene":
            print(f"match: the leave button led to {state}")
            ok = False
        logs = [e["message"] for e in d.get_log("browser")]
        errors = [l for l in logs if "Uncaught" in l or "RuntimeError" in l or "Aborted" in l]
        for e in errors:
            print("match: console: " + e)
        ok = ok and not errors
    finally:
        if desk and desk.poll() is None:
            desk.kill()
            desk.wait()
        if d:
            d.quit()
        server.terminate()
        server.wait(10)
    results.append(("match", ok, time.monotonic() - t0))


CASES = ["shims", "online", "online-table", "offline", "match"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", default=os.path.join(ROOT, "build/ci/server/zelvo-server"))
    ap.add_argument("--web", default=os.path.join(ROOT, "build/web/web"))
    ap.add_argument("--game", default=os.path.join(ROOT, "build/ci/src/app/zelvo"))
    ap.add_argument("--shots", default="")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="zelvo-browser-")
    shots = args.shots or tmp
    os.makedirs(shots, exist_ok=True)
    for sub in ("online", "match"):
        os.makedirs(os.path.join(tmp, sub))
    results = []
    try:
        t0 = time.monotonic()
        checks = os.path.join(os.path.dirname(os.path.abspath(args.web)), "checks", "web_checks.js")
        run = subprocess.run(["node", "--no-experimental-fetch", checks], capture_output=True, text=True, timeout=120)
        if run.returncode:
            print("shims:\n" + run.stdout + run.stderr)
        results.append(("shims", run.returncode == 0, time.monotonic() - t0))
        online_cases(args, tmp, shots, results)
        offline_case(args, tmp, shots, results)
        match_case(args, tmp, shots, results)
    finally:
        # The browser profiles and the servers' data go; the screenshots stay where --shots put them.
        shutil.rmtree(tmp, ignore_errors=True)
    for name, ok, secs in results:
        print(f"{'PASS' if ok else 'FAIL'} {name} ({secs:.1f} s)")
    failed = sum(1 for _, ok, _ in results if not ok)
    print(f"{len(results) - failed} passed, {failed} failed")
    # A case that stopped the run with an exception has no line: that is a failure too.
    return 1 if failed or [name for name, _, _ in results] != CASES else 0


if __name__ == "__main__":
    sys.exit(main())
