#!/usr/bin/env python3
"""Smoothness of the preview player: a 10 s 1920x1080 30 fps clip with sound,
played to its end through the engine's player (clipvale-transcode --play, SDL's
dummy audio driver, each picture copied once as the window does), several
times. Prints per run the pictures shown and dropped and their lateness
against the master clock, then the medians and whether the bar holds: all
300 pictures shown, none dropped. Meant for an idle machine: a busy one drops
pictures because the player gets no CPU, not because of the player.

  bench/preview-bench.py [--runs N] [--tool PATH] [--keep DIR]
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURES = 300
CLIP_ARGS = [
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"]
COUNTERS = re.compile(r"shown (\d+) dropped (\d+) late-max-us (\d+) late-mean-us (\d+)")


def find_built(name):
    # the newest build, but never a sanitizer build: it runs several times slower
    found = sorted((path for path in glob.glob(os.path.join(HERE, "..", "build*", "bin", name))
                    if "asan" not in os.path.basename(os.path.dirname(os.path.dirname(path)))),
                   key=os.path.getmtime, reverse=True)
    return os.path.abspath(found[0]) if found else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tool", default=os.environ.get("CLIPVALE_TRANSCODE") or find_built("clipvale-transcode"))
    parser.add_argument("--keep", help="folder for the clip (kept between runs)")
    args = parser.parse_args()
    if not args.tool:
        sys.exit("clipvale-transcode not found: build first or pass --tool")

    work = args.keep or tempfile.mkdtemp(prefix="clipvale-preview-bench-")
    os.makedirs(work, exist_ok=True)
    clip = os.path.join(work, "preview-1080p30.mp4")
    if not os.path.exists(clip):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *CLIP_ARGS, clip], check=True)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    print("preview: %s, %d runs, load %.1f" % (args.tool, args.runs, os.getloadavg()[0]))
    runs = []
    try:
        for run in range(args.runs):
            done = subprocess.run([args.tool, "--play", clip], env=env, capture_output=True, text=True)
            found = COUNTERS.search(done.stdout)
            if done.returncode != 0 or not found:
                sys.exit("--play failed (%d): %s" % (done.returncode, done.stderr[-2000:]))
            shown, dropped, late_max, late_mean = (int(v) for v in found.groups())
            runs.append((shown, dropped, late_max, late_mean))
            print("run %d: shown %d dropped %d lateness max %.1f ms mean %.2f ms" % (
                run + 1, shown, dropped, late_max / 1000, late_mean / 1000), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    median = [statistics.median(r[i] for r in runs) for i in range(4)]
    print("median: shown %d dropped %d lateness max %.1f ms mean %.2f ms" % (
        median[0], median[1], median[2] / 1000, median[3] / 1000))
    held = all(r[0] == PICTURES and r[1] == 0 for r in runs)
    print("bar (%d shown, none dropped, every run): %s" % (PICTURES, "held" if held else "missed"))
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
