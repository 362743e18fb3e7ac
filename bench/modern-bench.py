#!/usr/bin/env python3
"""Size, quality and speed of the constant-quality outputs.

Makes one 10-second 1920x1080 30 fps H.264 + AAC source with natural detail
(a Mandelbrot zoom with light film grain, 8 Mb/s), converts it with the MP4
entry's defaults (MPEG-4 at 6000 kb/s) and with the "Quality: High" default of
every constant-quality video output, through clipvale-transcode and through
the ffmpeg program with the same encoder settings, alternating runs. Prints
per case the size against the MP4 output (bar <= 0.50), the SSIM against the
source (bar >= 0.95) and the median wall time ours/ffmpeg (bar <= 1.00).

  bench/modern-bench.py [--tool PATH] [--runs N] [--keep DIR]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from importlib import import_module

bench = import_module("transcode-bench")

GAIN = "%.8f" % (255 / 256.0)
AUDIO_OPUS = (["--acodec", "libopus", "--abitrate", "128000", "--arate", "48000", "--channels", "2",
               "--volume", "255"],
              ["-c:a", "libopus", "-b:a", "128k", "-ar", "48000", "-ac", "2", "-af", "volume=" + GAIN])
AUDIO_AAC = (["--acodec", "aac", "--abitrate", "128000", "--arate", "48000", "--channels", "2", "--volume", "255"],
             ["-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2", "-af", "volume=" + GAIN])

# The "Quality: High" row of engine/module/transcode/TranscodeQuality.cpp, as ffmpeg options.
X265 = ["-c:v", "libx265", "-preset", "veryfast", "-crf", "30", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"]
VP9 = ["-c:v", "libvpx-vp9", "-crf", "50", "-b:v", "0", "-deadline", "good", "-cpu-used", "5", "-row-mt", "1",
       "-pix_fmt", "yuv420p"]
AV1 = ["-c:v", "libsvtav1", "-preset", "8", "-crf", "44", "-pix_fmt", "yuv420p"]

# name, extension, clipvale-transcode flags, ffmpeg output flags
CASES = [
    ("MKV (H265 + Opus)", ".mkv", ["--vcodec", "libx265", "--quality", "high"] + AUDIO_OPUS[0], X265 + AUDIO_OPUS[1]),
    ("WebM AV1 (AV1 + Opus)", ".webm", ["--vcodec", "libsvtav1", "--quality", "high"] + AUDIO_OPUS[0],
     AV1 + AUDIO_OPUS[1]),
    ("MP4 H.265 (H265 + AAC)", ".mp4", ["--vcodec", "libx265", "--quality", "high"] + AUDIO_AAC[0],
     X265 + ["-tag:v", "hvc1"] + AUDIO_AAC[1]),
    ("WebM VP9 (VP9 + Opus)", ".webm", ["--vcodec", "libvpx-vp9", "--quality", "high"] + AUDIO_OPUS[0],
     VP9 + AUDIO_OPUS[1]),
]
MP4_DEFAULTS = ["--vcodec", "mpeg4", "--vbitrate", "6000000", "--rate", "29.97", "--acodec", "libfaac",
                "--abitrate", "128000", "--arate", "44100", "--channels", "2", "--volume", "255"]


def ssim(output, source):
    err = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", output, "-i", source, "-lavfi",
                          "[0:v][1:v]scale2ref=flags=bicubic[a][b];[a][b]ssim", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    found = re.search(r"All:([0-9.]+)", err)
    return float(found.group(1)) if found else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.environ.get("CLIPVALE_TRANSCODE") or bench.find_tool())
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()
    if not args.tool or not os.access(args.tool, os.X_OK):
        sys.exit("clipvale-transcode not found; build it or pass --tool")
    work = args.keep or tempfile.mkdtemp(prefix="clipvale-modern-")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "natural-1080p.mp4")
    if not os.path.exists(source):
        print("making the source ...", flush=True)
        subprocess.run(["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error",
                        "-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=30:maxiter=1000,noise=alls=4:allf=t",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-ac", "2",
                        "-c:v", "libx264", "-preset", "veryfast", "-b:v", "8M", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-b:a", "128k", source], check=True)
    ok = True
    try:
        mp4 = os.path.join(work, "mp4-default.mp4")
        bench.measure([args.tool, "-i", source, "-o", mp4] + MP4_DEFAULTS)
        mp4_size = os.path.getsize(mp4)
        print("MP4 entry default: %d bytes, SSIM %.4f" % (mp4_size, ssim(mp4, source)), flush=True)
        for name, ext, ours_flags, ff_flags in CASES:
            ours_out = os.path.join(work, "ours" + ext)
            ff_out = os.path.join(work, "ffmpeg" + ext)
            ours, theirs = [], []
            for _ in range(args.runs):
                ours.append(bench.measure([args.tool, "-i", source, "-o", ours_out] + ours_flags)[0])
                theirs.append(bench.measure(["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error",
                                             "-i", source] + ff_flags + [ff_out])[0])
            size = os.path.getsize(ours_out)
            quality = ssim(ours_out, source)
            time_ratio = statistics.median(ours) / statistics.median(theirs)
            ok = ok and size <= mp4_size / 2 and quality >= 0.95 and time_ratio <= 1.0
            print("%-24s %9d bytes (%.2f of MP4, ffmpeg %d)  SSIM %.4f  ours %6.1f s  ffmpeg %6.1f s  time %.2f" % (
                name, size, size / mp4_size, os.path.getsize(ff_out), quality, statistics.median(ours),
                statistics.median(theirs), time_ratio), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
