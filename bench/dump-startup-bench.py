#!/usr/bin/env python3
"""Start-up of a batch worker: `clipvale --batch --dump FILE` on one small file.

Everything a worker does before its first job (loading the program and its
libraries, the engine module, probing the file, choosing the entry) and
nothing after it. After one uncounted warm-up run, RUNS runs (default 5) give
the medians of wall time and of peak memory (the largest resident set, from
wait4), with their min-max spread: a wide spread says the machine was busy.

  bench/dump-startup-bench.py [--runs N] [--program PATH] [--keep DIR]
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


def measure(argv, env):
    started = time.monotonic()
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(argv, stdout=null, stderr=null, env=env)
        _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s ended with status %d" % (" ".join(argv), os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_maxrss / 1024.0  # MiB


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "bin", "clipvale"))
    parser.add_argument("--keep", help="make the source in this folder and keep it")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="clipvale-startup-")
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(folder, "clip.mp4")
    subprocess.run(["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error",
                    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source], check=True)
    env = dict(os.environ)
    env["SDL_AUDIODRIVER"] = "dummy"
    argv = [os.path.abspath(args.program), "--batch", "--dump", source]
    measure(argv, env)  # warm-up: the page cache holds the libraries afterwards
    walls, peaks = [], []
    for _ in range(args.runs):
        wall, peak = measure(argv, env)
        walls.append(wall)
        peaks.append(peak)
    print("start-up  median %.3f s  (min %.3f, max %.3f)" % (statistics.median(walls), min(walls), max(walls)))
    print("peak RSS  median %.1f MiB  (min %.1f, max %.1f)" % (statistics.median(peaks), min(peaks), max(peaks)))
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    if not args.keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
