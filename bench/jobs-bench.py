#!/usr/bin/env python3
"""Several files at once: an album through the MP3 entry against the ffmpeg program.

Eight 3-minute 44.1 kHz stereo FLAC files (a tone with noise, which keeps the
MP3 encoder's psychoacoustics busy as music would) are converted by

  ours      clipvale --batch --format "MP3 - Mpeg Layer3 Audio (*.mp3)"
            --jobs JOBS (default auto) into a fresh folder
  serial    a shell loop running the ffmpeg program on one file after another
  xargs-2   xargs -P 2: two ffmpeg processes side by side

with the same settings on the ffmpeg side as the entry's defaults (libmp3lame
128k, 48 kHz, stereo, the engine's volume gain). The three commands take turns
(ours serial xargs-2, ours serial xargs-2, ...) after one uncounted warm-up
round; per command the medians of wall time and of cpu time (user + system of
the command and every process it waited for, from wait4), and the medians of
the ratios ours/serial and ours/xargs-2 taken round by round, so that a drift
of the machine's speed cancels out. The ratio's min-max spread is printed too:
a wide one says the machine was busy.

Bars: wall <= 0.6 of serial, <= 1.05 of xargs-2.

  bench/jobs-bench.py [--runs N] [--jobs auto|N] [--files N] [--seconds S]
                      [--keep DIR] [--program PATH]
"""
import argparse
import glob
from importlib import import_module
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# the volume slider's middle position, as the engine applies it
ENGINE_GAIN = "%.6f" % (255 / 256.0)
ENTRY = "MP3 - Mpeg Layer3 Audio (*.mp3)"
FFMPEG = "ffmpeg -y -nostdin -hide_banner -loglevel error"
FF_SETTINGS = "-vn -c:a libmp3lame -b:a 128k -ar 48000 -ac 2 -af volume=volume=" + ENGINE_GAIN


# the build finder and the timing of a whole process are the transcode bench's
sys.path.insert(0, HERE)
_BENCH = import_module("transcode-bench")
find_built = _BENCH.find_built


def make_sources(folder, count, seconds):
    paths = []
    for i in range(count):
        path = os.path.join(folder, "track%02d.flac" % (i + 1))
        if not os.path.exists(path):
            print("making %s ..." % os.path.basename(path), flush=True)
            expr = ("0.3*sin(2*PI*%d*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*%d*t)+0.1*(random(1)-0.5)"
                    % (330 + 55 * i, 495 + 55 * i))
            part = path + ".part.flac"
            subprocess.run(FFMPEG.split() + ["-f", "lavfi", "-i", "aevalsrc=%s:s=44100:d=%d" % (expr, seconds),
                                             "-c:a", "flac", part], check=True)
            os.replace(part, path)
        paths.append(path)
    return paths


def measure(command, env=None):
    """Runs a command to its end; returns (wall s, cpu s of it and its children)."""
    try:
        wall, cpu, _ = _BENCH.measure(command, env)
    except _BENCH.Failed as failed:
        sys.exit(str(failed))
    return wall, cpu


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("CLIPVALE") or find_built("clipvale"))
    parser.add_argument("--runs", type=int, default=5, help="counted rounds (default 5)")
    parser.add_argument("--jobs", default="auto", help="our --jobs (default auto)")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--seconds", type=int, default=180, help="length of each source (default 180)")
    parser.add_argument("--keep", help="work in this folder and keep it (sources are made once)")
    args = parser.parse_args()
    if not args.program or not shutil.which("ffmpeg"):
        sys.exit("needs a built clipvale and the ffmpeg program")

    work = args.keep or tempfile.mkdtemp(prefix="jobs-bench-")
    os.makedirs(work, exist_ok=True)
    source_dir = os.path.join(work, "sources")
    os.makedirs(source_dir, exist_ok=True)
    sources = make_sources(source_dir, args.files, args.seconds)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CLIPVALE_DIALOGS="stderr")
    ours_dir, serial_dir, xargs_dir = (os.path.join(work, d) for d in ("ours", "serial", "xargs"))
    quoted = " ".join("'%s'" % s for s in sources)
    commands = {
        "ours": [args.program, "--batch", "--jobs", args.jobs, "--format", ENTRY, "--output-folder", ours_dir]
        + sources,
        "serial": ["sh", "-c", 'for f in %s; do %s -i "$f" %s "%s/$(basename "${f%%.*}").mp3" || exit 1; done'
                   % (quoted, FFMPEG, FF_SETTINGS, serial_dir)],
        "xargs-2": ["sh", "-c", "printf '%%s\\n' %s | xargs -P 2 -I{} sh -c '%s -i \"$1\" %s \"%s/$(basename \"${1%%.*}\").mp3\"' _ {}"
                    % (quoted, FFMPEG, FF_SETTINGS, xargs_dir)],
    }
    folders = {"ours": ours_dir, "serial": serial_dir, "xargs-2": xargs_dir}
    print("%d files of %d s, %s, our --jobs %s, %d rounds after one warm-up; usable CPUs %d"
          % (args.files, args.seconds, os.path.basename(args.program), args.jobs, args.runs,
             len(os.sched_getaffinity(0))), flush=True)
    results = {name: [] for name in commands}
    for round_ in range(args.runs + 1):
        for name, command in commands.items():
            fresh(folders[name])
            figures = measure(command, env if name == "ours" else None)
            if round_ > 0:
                results[name].append(figures)
            outputs = len(glob.glob(os.path.join(folders[name], "*.mp3")))
            if outputs != args.files:
                sys.exit("%s wrote %d files, not %d" % (name, outputs, args.files))
        print("  round %d: %s" % (round_, "  ".join("%s %.1f s" % (n, results[n][-1][0]) if round_ else
                                                    "warm-up" for n in commands)), flush=True)

    print("\n%-8s %9s %9s" % ("", "wall s", "cpu s"))
    for name, rows in results.items():
        print("%-8s %9.1f %9.1f" % (name, statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows)))
    misses = []
    for other, bar in (("serial", 0.6), ("xargs-2", 1.05)):
        for i, figure in enumerate(("wall", "cpu")):
            ratios = [a[i] / b[i] for a, b in zip(results["ours"], results[other]) if b[i] > 0]
            median = statistics.median(ratios)
            print("ours/%-8s %-4s median %.2f (spread %.2f-%.2f)%s"
                  % (other, figure, median, min(ratios), max(ratios),
                     "  bar <= %.2f" % bar if figure == "wall" else ""))
            if figure == "wall" and median > bar:
                misses.append("%s wall %.2f > %.2f" % (other, median, bar))
    for miss in misses:
        print("misses: ours/" + miss)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
