#!/usr/bin/python3
"""The web game in Debian's headless Chromium, against a real zelvo-server that serves the page.

  tests/web/browser_test.py [--server build/ci/server/zelvo-server] [--web build/web/web] [--shots DIR]

Cases (each browser case in a fresh browser profile):
  shims    build/web/checks/web_checks.js under node: what the browser build supplies itself
  online   the page from zelvo-server: a click on "Play as guest" signs in and reaches the online menu
  online-table  the page again: the kept credentials sign in by themselves, and a quick table
           with the server's bots opens over the real-time WebSocket
  offline  the page from a plain file server, no zelvo-server at all: the embedded services
           (?server=embedded) run the offline menu; finger taps (touch input) close its help and
           open a game against the computer, which throws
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
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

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


def start_file_server(web):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=web)
    handler.log_message = lambda *a: None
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


def check(name, state, logs, want_scene, shot):
    errors = [l for l in logs if "Uncaught" in l or "RuntimeError" in l or "Aborted" in l]
    ok = (state is not None and state.get("script") == "done" and state.get("scene") == want_scene
          and not errors and canvas_varies(shot))
    if not ok:
        print(f"{name}: state {state}, want scene {want_scene}")
        for l in logs[-40:]:
            print("  console: " + l)
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", default=os.path.join(ROOT, "build/ci/server/zelvo-server"))
    ap.add_argument("--web", default=os.path.join(ROOT, "build/web/web"))
    ap.add_argument("--shots", default="")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="zelvo-browser-")
    shots = args.shots or tmp
    os.makedirs(shots, exist_ok=True)
    results = []
    server = files = None
    try:
        t0 = time.monotonic()
        checks = os.path.join(os.path.dirname(os.path.abspath(args.web)), "checks", "web_checks.js")
        run = subprocess.run(["node", "--no-experimental-fetch", checks], capture_output=True, text=True, timeout=120)
        if run.returncode:
            print("shims:\n" + run.stdout + run.stderr)
        results.append(("shims", run.returncode == 0, time.monotonic() - t0))

        server, port = start_server(args.server, os.path.abspath(args.web), tmp)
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
            results.append(("online", check("online", state, logs, "MenuScene", shot) and compressed,
                            time.monotonic() - t0))
            # The page again: the guest's credentials were kept in the browser's storage, so it
            # signs in without a click; a quick table then fills with the server's bots over the
            # real-time WebSocket and the board opens.
            t0 = time.monotonic()
            state, logs = run_script(d, f"http://127.0.0.1:{port}/",
                                     "until-scene MenuScene 60\ntap QuickGameButton\nuntil-scene GameScene 90\n"
                                     "wait 1\n", 150)
            shot = os.path.join(shots, "online-table.png")
            d.save_screenshot(shot)
            results.append(("online-table", check("online-table", state, logs, "GameScene", shot),
                            time.monotonic() - t0))
        finally:
            d.quit()

        files, fport = start_file_server(os.path.abspath(args.web))
        t0 = time.monotonic()
        d = browser(os.path.join(tmp, "profile-offline"))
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
            results.append(("offline", check("offline", state, logs, "Ara_GameBourd", shot), time.monotonic() - t0))
        finally:
            d.quit()
    finally:
        if files:
            files.shutdown()
        if server:
            server.terminate()
            server.wait(10)
        if not args.shots:
            shutil.rmtree(tmp, ignore_errors=True)
    for name, ok, secs in results:
        print(f"{'PASS' if ok else 'FAIL'} {name} ({secs:.1f} s)")
    failed = sum(1 for _, ok, _ in results if not ok)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed or len(results) < 4 else 0


if __name__ == "__main__":
    sys.exit(main())
