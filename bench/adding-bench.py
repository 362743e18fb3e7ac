#!/usr/bin/env python3
"""Adding many files: the cost per file at 1,000 and at 20,000 files.

Four short clips (an MP4 with picture and sound, an MKV, an MP3 and a WAV)
are hard-linked under numbered names until the largest list has its files;
`clipvale --batch --dump --files-from LIST` then adds each list without
converting anything. The lists take turns (small, large, small, ...) for
--runs N rounds after a warm-up; per list it prints the medians of wall and
cpu time per file, and the ratio large/small of the cpu time per file
(linear adding keeps it near 1). A list of missing paths (--missing N)
shows what a path that is not there costs.

Bars: at most 1.0 ms of cpu per file at the large list, and its cpu per
file within 1.2 of the small list's.

  bench/adding-bench.py [--runs N] [--small N] [--large N] [--missing N]
                        [--keep DIR] [--program PATH]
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


# the build finder and the timing of a whole process are the transcode bench's
sys.path.insert(0, HERE)
_BENCH = import_module("transcode-bench")
FFMPEG = ["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error"]
CLIPS = {
    "clip.mp4": ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                 "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"],
    "clip.mkv": ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2", "-f", "lavfi", "-i",
                 "sine=duration=2", "-c:v", "mpeg4", "-c:a", "mp2"],
    "clip.mp3": ["-f", "lavfi", "-i", "sine=duration=3", "-c:a", "libmp3lame"],
    "clip.wav": ["-f", "lavfi", "-i", "sine=duration=3"],
}


def make_files(folder, count):
    os.makedirs(folder, exist_ok=True)
    clips = []
    for name, args in CLIPS.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            subprocess.run(FFMPEG + args + [path], check=True)
        clips.append(path)
    paths = []
    for i in range(count):
        source = clips[i % len(clips)]
        path = os.path.join(folder, "f%05d%s" % (i, os.path.splitext(source)[1]))
        if not os.path.exists(path):
            os.link(source, path)
        paths.append(path)
    return paths


def write_list(path, paths):
    with open(path, "w") as f:
        f.write("\n".join(paths) + "\n")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("CLIPVALE") or _BENCH.find_built("clipvale"))
    parser.add_argument("--runs", type=int, default=5, help="counted rounds (default 5)")
    parser.add_argument("--small", type=int, default=1000)
    parser.add_argument("--large", type=int, default=20000)
    parser.add_argument("--missing", type=int, default=2000, help="missing paths in their own list (0: none)")
    parser.add_argument("--keep", help="work in this folder and keep it (the files are made once)")
    args = parser.parse_args()
    if not args.program or not shutil.which("ffmpeg"):
        sys.exit("needs a built clipvale and the ffmpeg program")

    work = args.keep or tempfile.mkdtemp(prefix="adding-bench-")
    os.makedirs(work, exist_ok=True)
    paths = make_files(os.path.join(work, "files"), args.large)
    lists = {"small": (args.small, write_list(os.path.join(work, "small.txt"), paths[:args.small])),
             "large": (args.large, write_list(os.path.join(work, "large.txt"), paths))}
    if args.missing:
        lists["missing"] = (args.missing, write_list(os.path.join(work, "missing.txt"), [
            os.path.join(work, "gone", "m%05d.mp4" % i) for i in range(args.missing)]))
    env = _BENCH.run_env()
    print("%s; %d rounds after one warm-up; usable CPUs %d; load %s" % (
        os.path.basename(args.program), args.runs, len(os.sched_getaffinity(0)),
        " ".join("%.1f" % l for l in os.getloadavg())), flush=True)
    results = {name: [] for name in lists}
    for round_ in range(args.runs + 1):
        for name, (count, listing) in lists.items():
            try:
                wall, cpu, rss = _BENCH.measure([args.program, "--batch", "--dump", "--files-from", listing], env)
            except _BENCH.Failed as failed:
                sys.exit(str(failed))
            if round_ > 0:
                results[name].append((wall / count * 1000, cpu / count * 1000, rss))

    print("\n%-8s %7s %12s %12s %10s" % ("list", "files", "wall ms/file", "cpu ms/file", "peak MiB"))
    for name, (count, _) in lists.items():
        rows = results[name]
        print("%-8s %7d %12.3f %12.3f %10.0f" % (name, count, statistics.median(r[0] for r in rows),
                                                 statistics.median(r[1] for r in rows),
                                                 statistics.median(r[2] for r in rows) / 1024))
    ratios = [b[1] / a[1] for a, b in zip(results["small"], results["large"]) if a[1] > 0]
    ratio = statistics.median(ratios)
    large_cpu = statistics.median(r[1] for r in results["large"])
    print("cpu per file large/small: median %.2f (spread %.2f-%.2f); load after: %.1f"
          % (ratio, min(ratios), max(ratios), os.getloadavg()[0]))
    held = large_cpu <= 1.0 and ratio <= 1.2
    print("bars: <= 1.0 ms cpu per file at %d files, <= 1.2 of the cost at %d: %s"
          % (args.large, args.small, "held" if held else "missed"))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
