#!/usr/bin/env python3
"""Benchmark of whole runs of the `duvudado` command line on real encodes.

For every clip and quality level it measures, with an empty analysis cache:
  - the analysis wall time (file ANALYZING -> GLONCHING) and the final-encode
    wall time (GLONCHING -> done), and their ratio,
  - the whole process (`/usr/bin/time`: wall seconds and peak memory),
then, with the cache the first run left:
  - a second run's analysis time (a cache hit; the run is stopped with Ctrl-C
    as soon as the encode starts),
and compares what the program predicted with what it produced:
  - the ladder's estimated size against the real output size (error in %),
  - the ladder's expected score against the real output scored against the
    whole source with the program's own scorer (bench program result_check).

By default it makes its own clips with ffmpeg's lavfi sources (animation-like,
noise/grain, still, fast motion; 720p and 1080p). Give your own clips instead
with --clips. Needs the `bench` preset build (cmake --preset bench && cmake
--build build/bench) or --duvudado/--result-check pointing elsewhere.

Example:  python3 bench/run_bench.py --levels 4,8 --clips ~/Videos/a.mp4 ~/Videos/b.mov
"""

import argparse
import json
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name -> (lavfi video source, extra filter chain); {w}, {h}, {d} are filled in.
KINDS = {
    # Flat colour areas with hard edges and slow-moving shapes.
    "animation": ("testsrc2=s={w}x{h}:r=25:d={d}", None),
    # The same picture under strong temporal grain: hard for every encoder.
    "grain": ("testsrc2=s={w}x{h}:r=25:d={d}", "noise=alls=28:allf=t+u"),
    # A still picture (bars) for the whole clip.
    "still": ("smptehdbars=s={w}x{h}:r=25:d={d}", None),
    # The whole frame pans fast in two directions.
    "motion": ("testsrc2=s={w}x{h}:r=25:d={d}", "scroll=horizontal=0.013:vertical=0.007"),
}

# (kind, height, seconds, levels) of the default set: about 20 minutes on two
# otherwise idle cores (the analysis dominates; see RESULTS.md).
DEFAULT_SET = [
    ("animation", 720, 20, [8]),
    ("grain", 720, 20, [8]),
    ("still", 720, 20, [8]),
    ("motion", 720, 20, [8]),
    ("animation", 1080, 20, [8]),
]


def make_clip(folder, kind, height, seconds):
    width = height * 16 // 9
    path = os.path.join(folder, f"{kind}_{height}p_{seconds}s.mp4")
    if os.path.exists(path):
        return path
    source, chain = KINDS[kind]
    video = source.format(w=width, h=height, d=seconds)
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i", video,
            "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}"]
    if chain:
        args += ["-vf", chain]
    # A camera-like source: high bitrate H.264 with AAC audio.
    args += ["-c:v", "libx264", "-preset", "veryfast", "-crf", "14", "-pix_fmt", "yuv420p",
             "-c:a", "aac", "-b:a", "160k", "-shortest", path]
    subprocess.run(args, check=True)
    return path


class Events:
    """Reads the --json stream of one run and stamps every event on arrival."""

    def __init__(self, proc):
        self.proc = proc
        self.start = time.monotonic()
        self.stamps = {}   # first time of each status / event kind
        self.file_done = None
        self.all_done = None
        self.logs = []

    def feed(self, stop_at_glonching=False):
        for raw in self.proc.stdout:
            now = time.monotonic() - self.start
            try:
                event = json.loads(raw)
            except ValueError:
                continue
            kind = event.get("event")
            if kind == "status":
                self.stamps.setdefault(event["status"], now)
                if stop_at_glonching and event["status"] == "GLONCHING":
                    self.proc.send_signal(signal.SIGINT)
                    stop_at_glonching = False
            elif kind == "file_done":
                self.file_done = event
                self.stamps.setdefault("file_done", now)
            elif kind == "all_done":
                self.all_done = event
                self.stamps.setdefault("all_done", now)
            elif kind == "log":
                self.logs.append(event.get("text", ""))
        self.proc.wait()


def run_cli(cli, args, env, stop_at_glonching=False, timed=None):
    cmd = [cli, "--json"] + args
    if timed:
        cmd = ["/usr/bin/time", "-f", "%e %M", "-o", timed] + cmd
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, env=env, text=True)
    events = Events(proc)
    events.feed(stop_at_glonching)
    return events


def result_check(tool, env, *args):
    out = subprocess.run([tool] + list(args), capture_output=True, text=True, env=env)
    try:
        return json.loads(out.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"error": out.stderr.strip() or "no answer"}


def span(stamps, a, b):
    if a in stamps and b in stamps:
        return stamps[b] - stamps[a]
    return None


def fmt(value, pattern="{:.1f}", missing="—"):
    return missing if value is None else pattern.format(value)


def bench_one(cli, check, clip, level, work, extra_args):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache")})
    env.pop("APPDATA", None)
    out1 = os.path.join(home, "out1")
    out2 = os.path.join(home, "out2")
    os.makedirs(out1)
    os.makedirs(out2)
    name = os.path.basename(clip)
    row = {"clip": name, "level": level, "source_bytes": os.path.getsize(clip)}

    timing = os.path.join(home, "time.txt")
    first = run_cli(cli, ["-q", str(level), "--small-saving", "keep", "-o", out1] + extra_args
                    + [clip], env, timed=timing)
    row["analysis_s"] = span(first.stamps, "ANALYZING", "GLONCHING")
    end = "file_done" if "file_done" in first.stamps else "all_done"
    row["encode_s"] = span(first.stamps, "GLONCHING", end)
    try:
        wall, peak_kb = open(timing).read().split()[-2:]
        row["process_s"] = float(wall)
        row["peak_mb"] = int(peak_kb) / 1024.0
    except (OSError, ValueError):
        row["process_s"] = row["peak_mb"] = None
    row["status"] = "done" if first.file_done else "not done"

    rung = result_check(check, env, "ladder", name, str(level))
    row["metric"] = rung.get("metric")
    row["est_bytes"] = rung.get("est_size")
    row["expected_score"] = rung.get("score")

    output = first.file_done.get("output") if first.file_done else None
    if output and os.path.exists(output):
        row["out_bytes"] = os.path.getsize(output)
        scored = result_check(check, env, "score", clip, output)
        row["real_score"] = scored.get("score")
        row["score_s"] = scored.get("seconds")
    else:
        row["out_bytes"] = row["real_score"] = row["score_s"] = None
    if row["est_bytes"] and row["out_bytes"]:
        row["size_error_pct"] = (row["est_bytes"] - row["out_bytes"]) / row["out_bytes"] * 100.0
    else:
        row["size_error_pct"] = None

    second = run_cli(cli, ["-q", str(level), "--small-saving", "keep", "-o", out2] + extra_args
                     + [clip], env, stop_at_glonching=True)
    row["cached_analysis_s"] = span(second.stamps, "ANALYZING", "GLONCHING")
    row["cache_hit"] = any("reusing the saved analysis" in line for line in second.logs)
    shutil.rmtree(home, ignore_errors=True)
    return row


def print_table(rows, stream=sys.stdout):
    head = ("| clip | level | source MB | analysis s | encode s | analysis/encode | process s "
            "| 2nd analysis s (cache) | est. MB | real MB | size error % | expected score "
            "| real score |")
    print(head, file=stream)
    print("|" + "---|" * (head.count("|") - 1), file=stream)
    for r in rows:
        ratio = (r["analysis_s"] / r["encode_s"]) if r["analysis_s"] and r["encode_s"] else None
        mb = lambda b: None if b is None else b / 1048576.0
        metric = r.get("metric") or ""
        print("| {} | {} | {} | {} | {} | {} | {} | {}{} | {} | {} | {} | {} | {} |".format(
            r["clip"], r["level"], fmt(mb(r["source_bytes"]), "{:.2f}"),
            fmt(r["analysis_s"]), fmt(r["encode_s"]), fmt(ratio, "{:.2f}"),
            fmt(r["process_s"]), fmt(r["cached_analysis_s"]),
            "" if r["cache_hit"] else " (no hit!)",
            fmt(mb(r["est_bytes"]), "{:.2f}"), fmt(mb(r["out_bytes"]), "{:.2f}"),
            fmt(r["size_error_pct"], "{:+.1f}"),
            fmt(r["expected_score"], metric + " {:.4f}"),
            fmt(r["real_score"], metric + " {:.4f}")), file=stream)


def machine_text():
    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = ""
    try:
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal"):
                mem = "{:.0f} GiB".format(int(line.split()[1]) / 1048576.0)
    except OSError:
        pass
    ffmpeg = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout
    ffmpeg = ffmpeg.splitlines()[0] if ffmpeg else "ffmpeg ?"
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else 0.0
    return (f"{cpu}, {os.cpu_count()} cores, {mem}; {platform.system()} {platform.release()}; "
            f"{ffmpeg}; load average at start {load:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clips", nargs="+", help="your own clips (default: generated ones)")
    parser.add_argument("--levels", default=None,
                        help="comma-separated quality levels for --clips (default 8)")
    parser.add_argument("--duvudado", default=os.path.join(ROOT, "build/bench/src/duvudado"))
    parser.add_argument("--result-check",
                        default=os.path.join(ROOT, "build/bench/bench/result_check"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "duvudado-bench"))
    parser.add_argument("--json-out", help="also write the rows as JSON to this file")
    parser.add_argument("extra", nargs="*", help="after --: extra duvudado options (e.g. -x)")
    args = parser.parse_args()

    for tool in (args.duvudado, args.result_check):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build the bench preset first "
                     "(cmake --preset bench && cmake --build build/bench -j2)")
    os.makedirs(args.work, exist_ok=True)

    plan = []
    if args.clips:
        levels = [int(x) for x in (args.levels or "8").split(",")]
        plan = [(os.path.abspath(c), levels) for c in args.clips]
    else:
        clip_dir = os.path.join(args.work, "clips")
        os.makedirs(clip_dir, exist_ok=True)
        for kind, height, seconds, levels in DEFAULT_SET:
            if args.levels:
                levels = [int(x) for x in args.levels.split(",")]
            plan.append((make_clip(clip_dir, kind, height, seconds), levels))

    print("Machine:", machine_text(), flush=True)
    rows = []
    started = time.monotonic()
    for clip, levels in plan:
        for level in levels:
            print(f"... {os.path.basename(clip)} at level {level}", flush=True)
            rows.append(bench_one(args.duvudado, args.result_check, clip, level, args.work,
                                  args.extra))
            print_table(rows[-1:])
    print(f"\nAll rows ({(time.monotonic() - started) / 60.0:.1f} min):")
    print_table(rows)
    if args.json_out:
        with open(args.json_out, "w") as f:
            json.dump({"machine": machine_text(), "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
