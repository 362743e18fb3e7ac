#!/usr/bin/env python3
"""Speed and memory of clipvale-transcode against the ffmpeg program.

Makes one 10-second 1920x1080 H.264 + AAC source and one 10-minute MP3, then
converts them with both tools under the same settings, alternating runs, and
prints per case the median wall time of each and the ratios ours/ffmpeg for
wall time, CPU time (user + system) and peak memory (maximum resident set
size of the process).

  bench/transcode-bench.py [--tool PATH] [--runs N] [--keep DIR]
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GAIN = "%.8f" % (255 / 256.0)  # the program's 100% volume step

# name, output extension, clipvale-transcode flags, ffmpeg output flags
CASES = [
    ("MP4 defaults (mpeg4 6000k, AAC 128k 44100, 29.97)", ".mp4",
     ["--vcodec", "mpeg4", "--vbitrate", "6000000", "--size", "1920x1080", "--rate", "29.97",
      "--acodec", "libfaac", "--abitrate", "128000", "--arate", "44100", "--channels", "2", "--volume", "255"],
     ["-c:v", "mpeg4", "-b:v", "6000k", "-s", "1920x1080", "-r", "30000/1001",
      "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-af", "volume=" + GAIN]),
    ("iPhone defaults (libx264 480x320 1500k, AAC 128k 44100, 29.97)", ".mp4",
     ["--vcodec", "libx264", "--vbitrate", "1500000", "--size", "480x320", "--rate", "29.97",
      "--acodec", "libfaac", "--abitrate", "128000", "--arate", "44100", "--channels", "2", "--volume", "255"],
     ["-c:v", "libx264", "-b:v", "1500k", "-s", "480x320", "-r", "30000/1001", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-af", "volume=" + GAIN]),
    ("DVD target NTSC", ".mpg",
     ["--target", "dvd", "--norm", "auto", "--rate", "29.97", "--channels", "2", "--volume", "255"],
     ["-target", "ntsc-dvd", "-ac", "2", "-af", "volume=" + GAIN]),
    ("MP3 entry (10-minute MP3 source, 128k 48000 stereo)", ".mp3",
     ["--acodec", "libmp3lame", "--abitrate", "128000", "--arate", "48000", "--channels", "2", "--volume", "255"],
     ["-c:a", "libmp3lame", "-b:a", "128k", "-ar", "48000", "-ac", "2", "-af", "volume=" + GAIN]),
]
# the MP3 case converts its own source
SOUND_CASES = {".mp3"}


def find_tool():
    here = os.path.dirname(os.path.abspath(__file__))
    found = sorted(glob.glob(os.path.join(here, "..", "build*", "bin", "clipvale-transcode")),
                   key=os.path.getmtime, reverse=True)
    return os.path.abspath(found[0]) if found else None


def measure(command):
    """Runs a command; returns (wall seconds, peak RSS in KiB, CPU seconds)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(command), err))
    return wall, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.environ.get("CLIPVALE_TRANSCODE") or find_tool())
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()
    if not args.tool or not os.access(args.tool, os.X_OK):
        sys.exit("clipvale-transcode not found; build it or pass --tool")
    if not shutil.which("ffmpeg"):
        sys.exit("the ffmpeg program is needed")

    work = args.keep or tempfile.mkdtemp(prefix="clipvale-bench-")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "source-1080p.mp4")
    if not os.path.exists(source):
        print("making the source ...", flush=True)
        subprocess.run(["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error",
                        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                        "-t", "10", "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-b:a", "128k", source], check=True)
    sound = os.path.join(work, "source-10min.mp3")
    if not os.path.exists(sound):
        subprocess.run(["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=600",
                        "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", sound], check=True)

    print("tool: %s, %d runs each, %d cores" % (args.tool, args.runs, os.cpu_count()))
    results = []
    try:
        for name, ext, ours_flags, ff_flags in CASES:
            ours_out = os.path.join(work, "ours" + ext)
            ff_out = os.path.join(work, "ffmpeg" + ext)
            src = sound if ext in SOUND_CASES else source
            ours_cmd = [args.tool, "-i", src, "-o", ours_out] + ours_flags
            ff_cmd = ["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", src] + \
                ff_flags + [ff_out]
            ours, theirs = [], []
            for _ in range(args.runs):
                ours.append(measure(ours_cmd))
                theirs.append(measure(ff_cmd))
            row = (name,
                   statistics.median(r[0] for r in ours), statistics.median(r[0] for r in theirs),
                   statistics.median(r[1] for r in ours), statistics.median(r[1] for r in theirs),
                   statistics.median(r[2] for r in ours), statistics.median(r[2] for r in theirs))
            results.append(row)
            print("%-66s ours %6.2f s  ffmpeg %6.2f s  time %.2f  cpu %.2f  memory %.2f (%d / %d MiB)" % (
                row[0], row[1], row[2], row[1] / row[2], row[5] / row[6], row[3] / row[4],
                row[3] // 1024, row[4] // 1024), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    worst_time = max(r[1] / r[2] for r in results)
    worst_memory = max(r[3] / r[4] for r in results)
    print("worst ratios: time %.2f (bar 1.00), memory %.2f (bar 1.20)" % (worst_time, worst_memory))
    return 0 if worst_time <= 1.0 and worst_memory <= 1.2 else 1


if __name__ == "__main__":
    sys.exit(main())
