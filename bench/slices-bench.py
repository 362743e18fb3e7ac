#!/usr/bin/env python3
"""Where a slice-threaded encoder stops keeping the processors busy.

"Files converted at once: Auto" runs a row alone when its video encoder
spreads its work over threads. Encoders that thread by slices (MPEG-4,
MPEG-1/2, H.263+) split each picture into bands, one per thread, and meet
after every picture: on a small picture the bands are done before the threads
have woken, and the second processor is barely used. This bench finds the
picture size below which two such rows side by side beat one row at a time.

For each size, FILES two-second clips (25 fps, moving noise, with sound) go
through the MP4 entry (MPEG-4, 6000 kbit/s, the source's size) twice:

  alone    clipvale --batch --jobs 1: one row at a time, the encoder's slice
           threads on every usable processor (what Auto does today)
  beside   clipvale --batch --jobs 2: two rows side by side, one thread each

taking turns for --runs N rounds after a warm-up. Per size it prints the
medians of wall and cpu time of both and the medians of the ratios
beside/alone taken round by round (their min-max in brackets: a wide spread
says the machine was busy). A wall ratio below 1 says side by side is the
faster way at that size.

  bench/slices-bench.py [--runs N] [--files N] [--sizes 320x240,640x480]
                        [--codec MPEG4] [--keep DIR] [--program PATH]
"""
import argparse
from importlib import import_module
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ENTRY = "MP4 - MPEG4 Video (*.mp4)"
SIZES = "160x120,320x240,480x360,640x480,960x540,1280x720,1920x1080"


# the build finder and the timing of a whole process are the transcode bench's
sys.path.insert(0, HERE)
_BENCH = import_module("transcode-bench")


def make_clips(folder, size, count):
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "clip000.mkv")
    if not os.path.exists(first):
        print("making %s clips ..." % size, flush=True)
        part = first + ".part.mkv"
        # noise keeps the encoder's motion search busy as real pictures would
        subprocess.run(["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error",
                        "-f", "lavfi", "-i", "testsrc2=size=%s:rate=25,noise=alls=12:allf=t" % size,
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2",
                        "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-c:a", "aac", part], check=True)
        os.replace(part, first)
    paths = [first]
    for i in range(1, count):
        path = os.path.join(folder, "clip%03d.mkv" % i)
        if not os.path.exists(path):
            os.link(first, path)
        paths.append(path)
    return paths


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("CLIPVALE") or _BENCH.find_built("clipvale"))
    parser.add_argument("--runs", type=int, default=5, help="counted rounds (default 5)")
    parser.add_argument("--files", type=int, default=12, help="clips per size (default 12)")
    parser.add_argument("--sizes", default=SIZES, help="comma-separated WxH (default %s)" % SIZES)
    parser.add_argument("--codec", default="MPEG4", help="the entry's video codec to pick (default MPEG4)")
    parser.add_argument("--keep", help="work in this folder and keep it (clips are made once)")
    args = parser.parse_args()
    if not args.program or not shutil.which("ffmpeg"):
        sys.exit("needs a built clipvale and the ffmpeg program")

    work = args.keep or tempfile.mkdtemp(prefix="slices-bench-")
    os.makedirs(work, exist_ok=True)
    env = _BENCH.run_env()
    print("%d clips of 2 s per size through %s (%s), %d rounds after one warm-up; usable CPUs %d; load %s"
          % (args.files, ENTRY, args.codec, args.runs, len(os.sched_getaffinity(0)),
             " ".join("%.1f" % l for l in os.getloadavg())), flush=True)
    print("\n%-10s %8s %8s %8s %8s   %-18s %-18s" % ("size", "alone s", "beside s", "alone", "beside",
                                                    "wall beside/alone", "cpu beside/alone"))
    print("%-10s %8s %8s %8s %8s" % ("", "wall", "wall", "cpu s", "cpu s"))
    for size in args.sizes.split(","):
        clips = make_clips(os.path.join(work, size), size, args.files)
        out = {jobs: os.path.join(work, "out-%s" % jobs) for jobs in ("1", "2")}
        results = {"1": [], "2": []}
        for round_ in range(args.runs + 1):
            for jobs in ("1", "2"):
                fresh(out[jobs])
                command = [args.program, "--batch", "--jobs", jobs, "--format", ENTRY, "--pick",
                           "ComboVideoCodec=" + args.codec, "--output-folder", out[jobs]] + clips
                try:
                    wall, cpu, _ = _BENCH.measure(command, env)
                except _BENCH.Failed as failed:
                    sys.exit(str(failed))
                written = len([n for n in os.listdir(out[jobs]) if n.endswith(".mp4")])
                if written != len(clips):
                    sys.exit("--jobs %s wrote %d files, not %d" % (jobs, written, len(clips)))
                if round_ > 0:
                    results[jobs].append((wall, cpu))
        line = "%-10s" % size
        for i in (0, 1):
            for jobs in ("1", "2"):
                line += " %8.2f" % statistics.median(r[i] for r in results[jobs])
        line += "  "
        for i in (0, 1):
            ratios = [b[i] / a[i] for a, b in zip(results["1"], results["2"]) if a[i] > 0]
            line += " %.2f (%.2f-%.2f)  " % (statistics.median(ratios), min(ratios), max(ratios))
        print(line + " load %.1f" % os.getloadavg()[0], flush=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
