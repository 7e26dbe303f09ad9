#!/usr/bin/python3
"""Responsiveness of the real window under Xvfb, as a person meets it.

Four scenarios, each in a fresh home folder:
  videos   the program started with 40 videos whose names carry no video
           extension (each must be probed to be known as a video);
  tree     the program started with a folder tree of 2,000 files;
  history  the program started with a history of 5,000 entries, its log
           window opened by the shortcut, then pinged while the keyboard
           brings up the history tab;
  run      the program started with the videos of --clips DIR (for example
           the development set of ../shared/dev-clips.sh), Start pressed by
           its keyboard shortcut, and pinged while the run encodes.
For each it measures how long the window takes to appear and then pings it
with the window system's _NET_WM_PING for a while (../shared/tools/xping.py,
which needs Debian's python3-xlib: run this with the system's python3), and
prints the largest and the 95th-percentile answer time. A frozen window
answers late or not at all.

Example: /usr/bin/python3 bench/window_bench.py --program build/release/src/vazud-uduzedar
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TITLE = "Vazud Uduzedar"


def make_clip(path, seconds=1.0):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size=160x90:rate=25:duration={seconds}", "-c:v", "libx264", "-f", "matroska",
                    path], check=True)


def scenario_videos(work):
    folder = os.path.join(work, "videos")
    os.makedirs(folder)
    first = os.path.join(folder, "clip00")
    make_clip(first)
    paths = [first]
    for i in range(1, 40):
        p = os.path.join(folder, f"clip{i:02d}")
        shutil.copy(first, p)
        paths.append(p)
    return paths


def scenario_tree(work):
    root = os.path.join(work, "tree")
    n = 0
    for a in range(20):
        for b in range(10):
            d = os.path.join(root, f"year{a:02d}", f"month{b:02d}")
            os.makedirs(d)
            for c in range(10):
                # Named like videos; their content is never read when a folder is searched.
                with open(os.path.join(d, f"clip{c}.mp4"), "wb") as f:
                    f.write(b"\0" * 64)
                n += 1
    assert n == 2000
    return [root]


def scenario_history(work, config):
    folder = os.path.join(config, "VazudUduzedar")
    os.makedirs(folder, exist_ok=True)
    now = time.time()
    with open(os.path.join(folder, "history.jsonl"), "w", encoding="utf-8") as f:
        for i in range(5000):
            f.write(json.dumps({"ts": now - i * 60, "name": f"holiday clip {i}.mp4", "original_bytes": 734003200,
                                "final_bytes": 260003200, "saved_bytes": 474000000, "pct": 65,
                                "status": "done", "settings": "Q8 · AV1 (SVT-AV1)", "messages": [],
                                "from_watch": False}, ensure_ascii=False) + "\n")
    with open(os.path.join(folder, "history_totals.json"), "w") as f:
        json.dump({"files": 5000, "saved_bytes": 5000 * 474000000}, f)
    return []


def scenario_run(work, clips):
    folder = os.path.join(work, "run")
    os.makedirs(folder)
    paths = []
    for name in sorted(os.listdir(clips)):
        src = os.path.join(clips, name)
        if os.path.isfile(src):
            shutil.copy(src, os.path.join(folder, name))
            paths.append(os.path.join(folder, name))
    return paths


def press_keys(d, wid, names):
    """A key combination (modifiers first) typed into the window."""
    d.set_input_focus(wid, X.RevertToParent, X.CurrentTime)
    d.sync()
    codes = [d.keysym_to_keycode(XK.string_to_keysym(n)) for n in names]
    for code in codes:
        xtest.fake_input(d, X.KeyPress, code)
    for code in reversed(codes):
        xtest.fake_input(d, X.KeyRelease, code)
    d.sync()


def open_log(d, wid):
    """The log window by its shortcut; its id, or None. Before the pings:
    xping takes the window manager's place, so no new window maps while it runs."""
    time.sleep(2.0)   # shortcuts reach the window once it has settled
    press_keys(d, wid, ["Control_L", "l"])
    return find_window(d, time.time() + 10, "Activity Log")


def show_history_tab(d, log):
    """The log window's third tab, the history, by the keyboard."""
    time.sleep(0.5)
    for _ in range(2):
        press_keys(d, log, ["Control_L", "Tab"])
        time.sleep(0.3)


def find_window(d, deadline, title=TITLE):
    root = d.screen().root
    while time.time() < deadline:
        stack = [root]
        while stack:
            w = stack.pop()
            try:
                name = w.get_wm_name()
                attrs = w.get_attributes()
            except Exception:
                continue
            if name and title in str(name) and attrs.map_state == X.IsViewable:
                return w.id
            try:
                stack.extend(w.query_tree().children)
            except Exception:
                pass
        time.sleep(0.02)
    return None


def run(program, xping, name, seconds, display_name, clips=None):
    work = tempfile.mkdtemp(prefix=f"winbench-{name}-")
    home = os.path.join(work, "home")
    config = os.path.join(home, ".config")
    os.makedirs(config)
    args = {"videos": lambda: scenario_videos(work), "tree": lambda: scenario_tree(work),
            "history": lambda: scenario_history(work, config),
            "run": lambda: scenario_run(work, clips)}[name]()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), DISPLAY=display_name, QT_QPA_PLATFORM="xcb")
    env.pop("APPDATA", None)
    d = display.Display(display_name)
    start = time.time()
    proc = subprocess.Popen([program] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = find_window(d, start + 60)
        shown = time.time() - start
        if wid is None:
            return {"scenario": name, "error": "no window within 60 s"}
        log = open_log(d, wid) if name == "history" else None
        ping = subprocess.Popen(["/usr/bin/python3", xping, hex(wid), str(seconds)],
                                stdout=subprocess.PIPE, text=True, env=dict(os.environ, DISPLAY=display_name))
        if name == "run":
            # The files are looked into first; Start waits for them.
            time.sleep(2.0)
            press_keys(d, wid, ["Control_L", "Return"])
        if log is not None:
            show_history_tab(d, log)
        fields = dict(kv.split("=") for kv in ping.communicate()[0].split())
        if name == "history":
            fields["log window"] = "opened" if log is not None else "not found"
        if name == "run":
            made = [f for f in os.listdir(os.path.join(work, "run")) if "_glonched" in f]
            fields["outputs"] = len(made)
        return {"scenario": name, "shown_s": round(shown, 2), **fields}
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "release", "src", "vazud-uduzedar"))
    ap.add_argument("--seconds", type=float, default=30.0, help="how long to ping each window")
    ap.add_argument("--scenarios", default="videos,tree,history")
    ap.add_argument("--display", default=":71")
    ap.add_argument("--clips", help="folder of videos for the run scenario")
    ap.add_argument("--xping", default=os.path.join(ROOT, "..", "shared", "tools", "xping.py"))
    a = ap.parse_args()
    xvfb = subprocess.Popen(["Xvfb", a.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        print("| scenario | window shown after s | pings | answered | max ms | p95 ms |")
        print("|---|---|---|---|---|---|")
        for name in a.scenarios.split(","):
            r = run(os.path.abspath(a.program), os.path.abspath(a.xping), name, a.seconds, a.display, a.clips)
            if "error" in r:
                print(f"| {name} | {r['error']} | | | | |")
            else:
                print(f"| {name} | {r['shown_s']} | {r.get('pings')} | {r.get('answered')} | "
                      f"{r.get('max_ms')} | {r.get('p95_ms')} |"
                      + (f" {r['outputs']} outputs made |" if "outputs" in r else "")
                      + (f" log window {r['log window']} |" if "log window" in r else ""))
            sys.stdout.flush()
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
