#!/usr/bin/env python3
"""Where the time of a first analysis goes: every ffmpeg/ffprobe child of one
`duvudado` run, timed and sorted by the kind of work it does.

The run's PATH starts with a folder of stand-ins named `ffmpeg` and `ffprobe`
that start the real program, wait for it and write one line per child (its
arguments, start and end, and the CPU time the child used). With the
`--json` events of the run (file ANALYZING -> GLONCHING -> done) the children
are then summed by kind: reference cuts, complexity scans, sample encodes,
scoring, the final encode, probes and tool checks. It also says how busy the
machine was during the analysis: how long at least one child ran, how many
ran at once on average, and the CPU time against the wall time of all cores.

Each stand-in adds the start-up of a Python interpreter (about 20-30 ms) to
every child; the wall figures of the kinds include it, the CPU figures do not.

Example:
  python3 bench/ffmpeg_breakdown.py --duvudado build/bench/src/duvudado \
      --generate animation:720:20 --level 8
  python3 bench/ffmpeg_breakdown.py --clips ~/Videos/long.mp4 --analysis-only
"""

import argparse
import json
import os
import re
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the clip maker and the event reader)

STAND_IN = r'''#!/usr/bin/env python3
import json, os, signal, sys, time
real = os.path.join(os.environ["BREAKDOWN_REAL_DIR"], os.path.basename(sys.argv[0]))
start = time.time()
pid = os.fork()
if pid == 0:
    os.execv(real, [real] + sys.argv[1:])
def forward(signum, _frame):
    try:
        os.kill(pid, signum)
    except ProcessLookupError:
        pass
for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, forward)
while True:
    try:
        _, status, usage = os.wait4(pid, 0)
        break
    except InterruptedError:
        continue
end = time.time()
with open(os.environ["BREAKDOWN_LOG"], "a") as log:
    log.write(json.dumps({"prog": os.path.basename(sys.argv[0]), "args": sys.argv[1:],
                          "start": start, "end": end,
                          "cpu": usage.ru_utime + usage.ru_stime}) + "\n")
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
'''

ENCODERS = ("libsvtav1", "libx265", "libaom-av1", "nvenc", "_qsv", "_vaapi", "_amf",
            "videotoolbox")


def kind_of(child, out_dir):
    args = child["args"]
    text = " ".join(args)
    if child["prog"] == "ffprobe":
        return "probes (ffprobe)"
    if any(a in ("-encoders", "-filters", "-version", "-hwaccels", "-h") for a in args):
        return "tool checks"
    if "lavfi" in args:
        return "encoder detection"
    if "ffv1" in args:
        return "reference cuts"
    if "libvmaf" in text or "ssim" in text:
        return "scoring"
    if args and args[-1].startswith(out_dir):
        return "final encode"
    if any(enc in text for enc in ENCODERS):
        return "sample encodes"
    if "null" in args:
        return "scans (decode only)"
    return "other"


# The sparse curve's grid levels of the software encoders (their p ranges
# 16..55 and 16..38 at the fractions 0, 1/4, 1/2, 3/4, 1).
SPARSE_GRID = {"svt_av1": (16, 26, 36, 45, 55), "hevc_x265": (16, 22, 27, 32, 38)}

ENCODE_NAME = re.compile(r"enc_([a-z0-9_]+?)_(\d+)_p(\d+)_h(\d+)_m(\d+)_([a-z]+)_(n?g)\.mkv$")


def step_of(child, kind):
    """The ladder step of a sample encode or its scoring, from the encode's
    name (encoder, clip, recipe): a probe of the sparse curve (a bare recipe
    at a grid level) or the settling of a quality level (every other recipe:
    the confirmation and its correction steps). Absent for other children."""
    if kind not in ("sample encodes", "scoring"):
        return None
    for arg in child["args"]:
        m = ENCODE_NAME.search(arg)
        if not m:
            continue
        key, _clip, p, h, rate, effort, grain = m.groups()
        bare = h == "0" and rate == "0" and grain == "g"
        recipe = f"p={p}" + (f" height {h}" if h != "0" else "") + (
            f" ceiling {rate}k" if rate != "0" else "") + (" no grain" if grain == "ng" else "")
        curve = bare and int(p) in SPARSE_GRID.get(key, ())
        return ("curve probe " if curve else "level recipe ") + recipe, key, effort
    return None


def union_length(intervals):
    total = 0.0
    last_end = None
    for a, b in sorted(intervals):
        if last_end is None or a > last_end:
            total += b - a
            last_end = b
        elif b > last_end:
            total += b - last_end
            last_end = b
    return total


def clip_to(intervals, lo, hi):
    return [(max(a, lo), min(b, hi)) for a, b in intervals if b > lo and a < hi]


def breakdown(cli, clip, level, work, analysis_only, extra):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    bindir = os.path.join(home, "bin")
    os.makedirs(bindir)
    real_dir = os.path.dirname(shutil.which("ffmpeg"))
    for name in ("ffmpeg", "ffprobe"):
        path = os.path.join(bindir, name)
        with open(path, "w") as f:
            f.write(STAND_IN)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    log = os.path.join(home, "children.jsonl")
    out_dir = os.path.join(home, "out")
    os.makedirs(out_dir)
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "PATH": bindir + os.pathsep + env.get("PATH", ""),
                "BREAKDOWN_REAL_DIR": real_dir, "BREAKDOWN_LOG": log})
    epoch0 = time.time()
    events = run_bench.run_cli(cli, ["-q", str(level), "--small-saving", "keep", "-o", out_dir]
                               + extra + [clip], env, stop_at_glonching=analysis_only)
    # The event reader stamps seconds from the start of the run; the
    # stand-ins write wall-clock times.
    stamps = {k: epoch0 + v for k, v in events.stamps.items()}
    children = []
    if os.path.exists(log):
        with open(log) as f:
            children = [json.loads(line) for line in f if line.strip()]
    a0 = stamps.get("ANALYZING")
    a1 = stamps.get("GLONCHING")
    end_key = "file_done" if "file_done" in stamps else "all_done"
    e1 = stamps.get(end_key)
    rows = {}
    steps = {}
    for child in children:
        kind = kind_of(child, out_dir)
        row = rows.setdefault(kind, {"count": 0, "wall": 0.0, "cpu": 0.0})
        row["count"] += 1
        row["wall"] += child["end"] - child["start"]
        row["cpu"] += child["cpu"]
        step = step_of(child, kind)
        if step:
            name = f"{step[0]} ({step[1]}, {step[2]})"
            srow = steps.setdefault(name, {"encodes": 0, "scores": 0, "cpu": 0.0,
                                           "first": child["start"]})
            srow["encodes" if kind == "sample encodes" else "scores"] += 1
            srow["cpu"] += child["cpu"]
            srow["first"] = min(srow["first"], child["start"])
    result = {"clip": os.path.basename(clip), "level": level, "kinds": rows, "steps": steps,
              "analysis_s": (a1 - a0) if a0 and a1 else None,
              "encode_s": (e1 - a1) if a1 and e1 and not analysis_only else None,
              "cores": os.cpu_count()}
    if a0 and a1:
        inside = [c for c in children if c["start"] < a1 and c["end"] > a0]
        spans = clip_to([(c["start"], c["end"]) for c in inside], a0, a1)
        window = a1 - a0
        result["analysis_children"] = len(inside)
        result["busy_s"] = union_length(spans)
        result["mean_children_running"] = sum(b - a for a, b in spans) / window if window > 0 else None
        cpu = sum(c["cpu"] for c in inside)
        result["analysis_cpu_s"] = cpu
        result["cpu_share_of_all_cores"] = cpu / (window * os.cpu_count()) if window > 0 else None
    shutil.rmtree(home, ignore_errors=True)
    return result


def print_result(r, stream=sys.stdout):
    def f(v, p="{:.1f}"):
        return "—" if v is None else p.format(v)
    ratio = (r["analysis_s"] / r["encode_s"]) if r.get("analysis_s") and r.get("encode_s") else None
    print(f"#### {r['clip']}, level {r['level']}", file=stream)
    print("", file=stream)
    print(f"analysis {f(r.get('analysis_s'))} s, final encode {f(r.get('encode_s'))} s, "
          f"analysis/encode {f(ratio, '{:.2f}')}; during the analysis: {r.get('analysis_children', 0)} children, "
          f"at least one running {f(r.get('busy_s'))} s, {f(r.get('mean_children_running'), '{:.2f}')} "
          f"running on average, CPU {f(r.get('analysis_cpu_s'))} s = "
          f"{f(100 * r['cpu_share_of_all_cores'] if r.get('cpu_share_of_all_cores') is not None else None, '{:.0f}')} % "
          f"of {r['cores']} cores", file=stream)
    print("", file=stream)
    print("| kind | children | wall s (summed) | CPU s |", file=stream)
    print("|---|---:|---:|---:|", file=stream)
    for kind, row in sorted(r["kinds"].items(), key=lambda kv: -kv[1]["wall"]):
        print(f"| {kind} | {row['count']} | {row['wall']:.1f} | {row['cpu']:.1f} |", file=stream)
    print("", file=stream)
    if r.get("steps"):
        print("| ladder step, in the order measured | encodes | scores | CPU s |", file=stream)
        print("|---|---:|---:|---:|", file=stream)
        for name, row in sorted(r["steps"].items(), key=lambda kv: kv[1]["first"]):
            print(f"| {name} | {row['encodes']} | {row['scores']} | {row['cpu']:.1f} |", file=stream)
        print("", file=stream)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clips", nargs="*", default=[], help="clips to run")
    parser.add_argument("--generate", nargs="*", default=[],
                        help="clips to make, as KIND:HEIGHT:SECONDS (kinds: %s)"
                        % ", ".join(run_bench.KINDS))
    parser.add_argument("--level", type=int, default=8)
    parser.add_argument("--analysis-only", action="store_true",
                        help="stop each run when its final encode starts")
    parser.add_argument("--duvudado", default=os.path.join(run_bench.ROOT, "build/bench/src/duvudado"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "duvudado-bench"))
    parser.add_argument("--json-out", help="also write the results as JSON to this file")
    parser.add_argument("extra", nargs="*", help="after --: extra duvudado options (e.g. -x)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    clips = list(args.clips)
    for spec in args.generate:
        kind, height, seconds = spec.split(":")
        clips.append(run_bench.make_clip(args.work, kind, int(height), int(seconds)))
    if not clips:
        parser.error("give --clips or --generate")
    results = []
    for clip in clips:
        r = breakdown(args.duvudado, clip, args.level, args.work, args.analysis_only, args.extra)
        print_result(r)
        sys.stdout.flush()
        results.append(r)
    if args.json_out:
        with open(args.json_out, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
