#!/usr/bin/python3
"""The web game's figures in Debian's headless Chromium (software drawing, no GPU):

  bench/web/page_bench.py [--web build/web/web] [--runs 3]

- the page's size as sent (gzip, from zelvo-server) and as read;
- the time from the navigation to the first frame drawn;
- what a frame costs on the board of a game against the computer (the game's steps and the
  drawing, mean and worst over 120 frames), and the frames the browser shows a second.
Each run is a fresh browser profile against a fresh zelvo-server (build/ci's).
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import browser_test as bt  # noqa: E402


def one_run(server_bin, web, tmp, n):
    data = os.path.join(tmp, f"data{n}")
    os.makedirs(data)
    server, port = bt.start_server(server_bin, web, data)
    d = bt.browser(os.path.join(tmp, f"profile{n}"))
    try:
        d.get(f"http://127.0.0.1:{port}/?" + urllib.parse.urlencode(
            {"server": "embedded", "scene": "MainMenu",
             "script": "wait 0.5\ntap HelpCloseButton\ntap OnePlayerButton\nuntil-scene Ara_GameBourd 30\n"
                       "wait 1\ntap RollButton\nwait 4\n"}))
        state = bt.wait_for(d, lambda s: s.get("script") not in (None, "", "running"), 90)
        if state.get("script") != "done":
            raise RuntimeError(f"run {n}: {state}")
        sizes = d.execute_script(
            "return performance.getEntriesByType('resource').concat(performance.getEntriesByType('navigation'))"
            ".map(e => [e.encodedBodySize, e.decodedBodySize])")
        cost = d.execute_script("return Module.zelvoFrameCost")
        fps = d.execute_script(
            "return await new Promise(r => { let n = 0; const t0 = performance.now();"
            " const f = () => { if (++n < 120) requestAnimationFrame(f); else r(n * 1000 / (performance.now() - t0)); };"
            " requestAnimationFrame(f); })")
        return {"sent": sum(s[0] for s in sizes), "read": sum(s[1] for s in sizes),
                "first": state["firstFrame"], "mean": cost["meanMs"], "max": cost["maxMs"], "fps": fps}
    finally:
        d.quit()
        server.terminate()
        server.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", default=os.path.join(ROOT, "build/ci/server/zelvo-server"))
    ap.add_argument("--web", default=os.path.join(ROOT, "build/web/web"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="zelvo-page-bench-")
    try:
        runs = [one_run(args.server, os.path.abspath(args.web), tmp, n) for n in range(args.runs)]
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    med = lambda k: statistics.median(r[k] for r in runs)  # noqa: E731
    print(f"page sent {med('sent') / 1e6:.2f} MB (read {med('read') / 1e6:.2f} MB)")
    each = ", ".join("%.0f" % r["first"] for r in runs)
    print(f"first frame {med('first'):.0f} ms after the navigation (runs: {each})")
    print(f"board frame cost {med('mean'):.2f} ms mean, {med('max'):.2f} ms worst of 120; "
          f"{med('fps'):.0f} frames shown a second")


if __name__ == "__main__":
    main()
