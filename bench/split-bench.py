#!/usr/bin/env python3
"""One long video in pieces: the engine's split conversion against the ffmpeg
program and against its own whole conversion.

The sources are made with the ffmpeg program (moving test pictures with scene
cuts and light grain, H.264 + AAC). Each pair of commands runs in turn (one
warm-up each, then A B A B ...); per case the medians of wall time and cpu
time (user + system of the process and its threads) and the median of the
ratios taken pair by pair are printed, with the load average before and
after: a busy machine widens the spread.

Modes:
  wmv    --seconds (default 180) of 1920x1080 into the WMV entry's settings
         (wmv2 6000 kbit/s, wmav2 128 kbit/s 48000 Hz), the engine split into
         pieces (--split = the cores) against
         ffmpeg -i SRC -c:v wmv2 -b:v 6000k -c:a wmav2 -b:a 128k -ar 48000.
         Bars: wall <= 0.85, cpu <= 1.2
  vp9    --seconds (default 60) of 1280x720 into the WebM VP9 entry's
         defaults ("Quality: High", Opus), split against the engine's own
         whole conversion. Bar: wall <= 0.9
  farm   the wmv source in pieces for 16 workers, each piece encoded by a
         worker of its own, one after another with one thread (--piece K/16
         --threads 1), then the join; against the whole row with one thread.
         Prints the pieces' summed cpu over the row's (bar <= 1.1), the
         largest piece over the mean (bar <= 1.4), the join's share of the
         total (bar <= 2 %) and the wall on 4 machines (pieces K mod 4 each)
         and on 16 (the largest piece) plus the join

  bench/split-bench.py [--mode MODE] [--runs N] [--seconds S] [--tool PATH] [--keep DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_measured(command):
    """Runs `command`; returns (wall seconds, cpu seconds) or raises on failure."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if status != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), status, error[-2000:]))
    return wall, usage.ru_utime + usage.ru_stime


def make_source(folder, name, size, rate, seconds):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    scene = max(1, seconds // 12)
    # a scene cut every `scene` seconds: the test pictures take turns
    sources = []
    kinds = ["testsrc2", "testsrc", "smptebars", "testsrc2"]
    filters = []
    count = max(1, seconds // scene)
    for i in range(count):
        kind = kinds[i % len(kinds)]
        filters.append("%s=size=%s:rate=%s:duration=%d,hue=H=%d*t[s%d]" % (kind, size, rate, scene, 1 + i % 3, i))
    graph = ";".join(filters) + ";" + "".join("[s%d]" % i for i in range(count)) + \
        "concat=n=%d:v=1:a=0,noise=alls=6:allf=t,format=yuv420p" % count
    subprocess.check_call(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error",
                           "-filter_complex", graph,
                           "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=%d" % (count * scene),
                           "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-c:a", "aac",
                           "-b:a", "128k", "-shortest", path])
    return path


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def alternate(name, ours, theirs, runs, bars):
    """Runs both commands `runs` times in turn after a warm-up; prints medians and ratios."""
    print("== %s (load %s)" % (name, load()), flush=True)
    run_measured(ours())
    run_measured(theirs())
    a_wall, a_cpu, b_wall, b_cpu, r_wall, r_cpu = [], [], [], [], [], []
    for i in range(runs):
        w1, c1 = run_measured(ours())
        w2, c2 = run_measured(theirs())
        a_wall.append(w1); a_cpu.append(c1); b_wall.append(w2); b_cpu.append(c2)
        r_wall.append(w1 / w2); r_cpu.append(c1 / c2)
        print("   run %d: ours %.2f s wall %.2f s cpu, other %.2f s wall %.2f s cpu" % (i + 1, w1, c1, w2, c2),
              flush=True)
    print("   ours  wall %.2f s  cpu %.2f s" % (statistics.median(a_wall), statistics.median(a_cpu)))
    print("   other wall %.2f s  cpu %.2f s" % (statistics.median(b_wall), statistics.median(b_cpu)))
    wall, cpu = statistics.median(r_wall), statistics.median(r_cpu)
    print("   ratio wall %.3f (%.3f-%.3f)  cpu %.3f (%.3f-%.3f)  load after %s" %
          (wall, min(r_wall), max(r_wall), cpu, min(r_cpu), max(r_cpu), load()))
    for label, value, bar in (("wall", wall, bars.get("wall")), ("cpu", cpu, bars.get("cpu"))):
        if bar is not None:
            print("   bar %s <= %.2f: %s" % (label, bar, "met" if value <= bar else "MISSED"))


def wmv_args(source, output):
    return ["-i", source, "-o", output, "--vcodec", "wmv2", "--vbitrate", "6000000", "--acodec", "wmav2",
            "--abitrate", "128000", "--arate", "48000", "--volume", "256"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["wmv", "vp9", "farm", "all"], default="all")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=0)
    parser.add_argument("--tool", default=os.path.join(HERE, "..", "build", "bin", "clipvale-transcode"))
    parser.add_argument("--keep", default="")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    folder = args.keep or tempfile.mkdtemp(prefix="clipvale-split-bench-")
    os.makedirs(folder, exist_ok=True)
    cores = os.cpu_count() or 2
    try:
        if args.mode in ("wmv", "all"):
            seconds = args.seconds or 180
            source = make_source(folder, "wmv-%d.mp4" % seconds, "1920x1080", 30, seconds)
            out = os.path.join(folder, "out.wmv")
            alternate("WMV entry, split into pieces (%d at once) against ffmpeg" % cores,
                      lambda: [tool] + wmv_args(source, out) + ["--split", str(cores)],
                      lambda: ["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-i", source, "-c:v", "wmv2",
                               "-b:v", "6000k", "-c:a", "wmav2", "-b:a", "128k", "-ar", "48000", out],
                      args.runs, {"wall": 0.85, "cpu": 1.2})
        if args.mode in ("vp9", "all"):
            seconds = args.seconds or 60
            source = make_source(folder, "vp9-%d.mp4" % seconds, "1280x720", 30, seconds)
            out = os.path.join(folder, "out.webm")
            common = ["-i", source, "-o", out, "--vcodec", "libvpx-vp9", "--quality", "high", "--acodec", "libopus"]
            alternate("WebM VP9 entry, split against whole",
                      lambda: [tool] + common + ["--split", str(cores)], lambda: [tool] + common,
                      args.runs, {"wall": 0.9})
        if args.mode in ("farm", "all"):
            seconds = args.seconds or 180
            source = make_source(folder, "wmv-%d.mp4" % seconds, "1920x1080", 30, seconds)
            print("== farm: every piece by a worker of its own, one after another, one thread each (load %s)"
                  % load(), flush=True)
            out = os.path.join(folder, "farm.wmv")
            whole_wall, whole_cpu = run_measured([tool] + wmv_args(source, out) + ["--threads", "1"])
            os.remove(out)
            shared = os.path.join(folder, "pieces")
            shutil.rmtree(shared, ignore_errors=True)
            os.makedirs(shared)
            # 16 workers: the plan aims at the shortest pieces, so each worker gets one at most
            walls, cpus = [], []
            for k in range(16):
                before = set(os.listdir(shared))
                wall, cpu = run_measured([tool] + wmv_args(source, out) +
                                         ["--threads", "1", "--split", "1", "--piece", "%d/16" % k,
                                          "--pieces-folder", shared])
                if any(n.endswith(".nut") for n in set(os.listdir(shared)) - before):
                    walls.append(wall)
                    cpus.append(cpu)
            join_wall, join_cpu = run_measured([tool] + wmv_args(source, out) +
                                               ["--threads", "1", "--join", "--pieces-folder", shared])
            pieces = len(walls)
            groups = [sum(walls[i] for i in range(pieces) if i % 4 == k) for k in range(4)]
            total = sum(walls) + join_wall
            print("   whole row: %.2f s wall %.2f s cpu; %d pieces" % (whole_wall, whole_cpu, pieces))
            print("   pieces: " + ", ".join("%.2f" % w for w in walls) + " s; join %.2f s wall %.2f s cpu" %
                  (join_wall, join_cpu))
            print("   pieces' cpu (with the join) / row's cpu: %.3f (bar 1.1)" % ((sum(cpus) + join_cpu) / whole_cpu))
            print("   largest piece / mean: %.3f (bar 1.4)" % (max(walls) / statistics.mean(walls)))
            print("   join share of the total: %.2f %% (bar 2 %%)" % (100 * join_wall / total))
            print("   wall on 4 machines (pieces k mod 4): %.2f s; on 16 machines: %.2f s (largest + join)" %
                  (max(groups) + join_wall, max(walls) + join_wall))
            print("   load after %s" % load())
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
