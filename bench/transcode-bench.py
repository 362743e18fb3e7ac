#!/usr/bin/env python3
"""Speed, memory and output quality of Clipvale against the ffmpeg program.

Every mode makes its sources with the ffmpeg program, runs our command and the
ffmpeg command with the same encoders, settings and scaler in turn (one
warm-up run each, then A B A B ...), and prints per case the medians of wall
time, cpu time (user + system) and peak memory (maximum resident set size of
the process) and the medians of the ratios ours/ffmpeg taken pair by pair, so
that a drift of the machine's speed cancels out. The ratio's min-max spread is
printed too: a wide one says the machine was busy.

Modes:
  engine    the engine alone (clipvale-transcode) on the 10 s 1920x1080 H.264 +
            AAC source: MP4 entry defaults, iPhone defaults, DVD NTSC
  batch     the whole program (clipvale --batch, offscreen) on the same jobs and
            on a 10-minute MP3 through the MP3 entry, then the PSNR of our
            video outputs against the ffmpeg program's (sound: identical
            samples or the SNR of the difference)
  modern    the constant-quality entries of the MODERN table: SSIM of our
            output against the source, size against the MP4 entry's default
            output, encode wall time against ffmpeg with the same encoder
            settings; rows whose entry the program does not list are skipped;
            --clean-source runs it on the same source without its noise
  startup   the fixed cost of one batch run: a 0.5 s tiny clip converted by
            the whole program and by ffmpeg, and the program adding the clip
            without converting it (--dump)
  copy      stream copy: a 10-minute 1920x1080 H.264 + AAC MKV through "MP4 -
            Copy Streams, No Re-encoding (*.mp4)" against ffmpeg -map 0 -c copy
            -movflags +faststart, and through the MKV copy entry against the
            same without the flag (wall, cpu, memory, identical packets);
            the H.265/HEVC entry's default on a 1-minute cut (--hevc-cut S
            for less on a busy machine), scaled to 10 minutes (--hevc-runs
            runs, ours only; 0 leaves it out); what +faststart costs the
            ffmpeg program on a 2 GB file (--faststart-gb; 0 leaves it out).
            Bars: cpu <= 1.15, wall <= 1.1, memory <= 1.3, at least 30 times
            faster than the HEVC entry
  rerun     no ffmpeg side: 200 copies of a 30 s MP3 converted by one batch
            run through the MP3 entry with --if-exists skip, then the same
            run again over the converted folder; wall time of the rerun
            against the first run's. Bar: the rerun converts nothing and
            takes at most 5 % of the first run's wall time
  preview   no ffmpeg side: a 10 s 1920x1080 30 fps clip with sound played to
            its end through the preview player (clipvale-transcode --play,
            SDL's dummy audio driver), --runs times; pictures shown and dropped
            and their lateness against the master clock. Bar: all 300 shown,
            none dropped, in every run (meant for an idle machine)
  loudness  the program's 10-minute MP3 job with --loudness -16 against the
            same job without it (both ours, alternated): wall ratio (bar
            1.8), the output's loudness as ffmpeg's ebur128 measures it, and
            the peak memory of a 1-minute and the 10-minute normalized job

  bench/transcode-bench.py [--mode MODE] [--runs N] [--only TEXT] [--keep DIR]
                           [--tool PATH] [--program PATH] [--clean-source]
"""
import argparse
import glob
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The volume slider's middle position (100 %) is 255 in the engine's scale, which
# the engine applies as a gain of 255/256 written with six decimals.
GAIN = "%.8f" % (255 / 256.0)
ENGINE_GAIN = "%.6f" % (255 / 256.0)
NTSC = "30000/1001"
MIB = 1024.0

# ---------------------------------------------------------------------------
# Sources: name -> (file name, ffmpeg arguments that make it)

SOURCES = {
    "1080p": ("source-1080p.mp4", [
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-t", "10", "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "128k"]),
    # 44.1 kHz so that the MP3 entry's 48 kHz has to be resampled; noise keeps
    # the encoder's psychoacoustics busy as music would.
    "mp3-10min": ("source-10min.mp3", [
        "-f", "lavfi", "-i",
        "aevalsrc=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*660*t)+0.1*(random(1)-0.5)"
        ":s=44100:d=600",
        "-c:a", "libmp3lame", "-b:a", "192k"]),
    # the same pictures without the temporal noise, which no encoder can
    # keep at a small size and which holds SSIM down for every entry
    "1080p-clean": ("source-1080p-clean.mp4", [
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-t", "10", "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "128k"]),
    "preview": ("source-preview-1080p30.mp4", [
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"]),
    # a track of a music library; the rerun mode converts 200 copies of it
    "track-30s": ("source-track-30s.mp3", [
        "-f", "lavfi", "-i",
        "aevalsrc=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*550*t)+0.1*(random(1)-0.5)"
        ":s=44100:d=30",
        "-c:a", "libmp3lame", "-b:a", "192k"]),
    "tiny": ("source-tiny.mp4", [
        "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-t", "0.5", "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "128k"]),
}

# ---------------------------------------------------------------------------
# Engine-only cases: name, output extension, clipvale-transcode flags, ffmpeg output flags

ENGINE_CASES = [
    ("MP4 defaults (mpeg4 6000k, AAC 128k 44100, 29.97)", ".mp4",
     ["--vcodec", "mpeg4", "--vbitrate", "6000000", "--size", "1920x1080", "--rate", "29.97",
      "--acodec", "libfaac", "--abitrate", "128000", "--arate", "44100", "--channels", "2", "--volume", "255"],
     ["-c:v", "mpeg4", "-b:v", "6000k", "-s", "1920x1080", "-r", NTSC,
      "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-af", "volume=" + GAIN]),
    ("iPhone defaults (libx264 480x320 1500k, AAC 128k 44100, 29.97)", ".mp4",
     ["--vcodec", "libx264", "--vbitrate", "1500000", "--size", "480x320", "--rate", "29.97",
      "--acodec", "libfaac", "--abitrate", "128000", "--arate", "44100", "--channels", "2", "--volume", "255"],
     ["-c:v", "libx264", "-b:v", "1500k", "-s", "480x320", "-r", NTSC, "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-af", "volume=" + GAIN]),
    ("DVD target NTSC", ".mpg",
     ["--target", "dvd", "--norm", "auto", "--rate", "29.97", "--channels", "2", "--volume", "255"],
     ["-target", "ntsc-dvd", "-ac", "2", "-af", "volume=" + GAIN]),
]

# ---------------------------------------------------------------------------
# Whole-program cases. The ffmpeg side spells out the filter chain the engine
# builds for the job (frame-rate change before the scaler when it drops frames,
# bicubic scaler, the engine's volume gain) so that both sides encode the same
# pictures and samples and the PSNR compares only what the encoders made.

MP4_ENTRY = "MP4 - MPEG4 Video (*.mp4)"
MP3_ENTRY = "MP3 - Mpeg Layer3 Audio (*.mp3)"


def audio_args(codec, bitrate, rate, channels=2):
    return ["-c:a", codec, "-b:a", bitrate, "-ar", str(rate), "-ac", str(channels),
            "-af", "volume=volume=" + ENGINE_GAIN]


def video_chain(size, rate=NTSC):
    scale = ",scale=w=%s:h=%s" % tuple(size.split("x")) if size else ""
    return ["-vf", "fps=fps=%s%s,format=pix_fmts=yuv420p" % (rate, scale)]


# name, source, entry text, --pick arguments, output extension, ffmpeg output flags,
# bars (wall, memory) of the issue
BATCH_CASES = [
    ("MP4 entry defaults", "1080p", MP4_ENTRY, [], ".mp4",
     ["-c:v", "mpeg4", "-b:v", "6000k"] + video_chain(None) + audio_args("aac", "128k", 44100),
     (0.9, 1.1)),
    ("iPhone with H264", "1080p", "Apple iPhone (*.mp4)", ["ComboVideoCodec=H264"], ".mp4",
     ["-c:v", "libx264", "-b:v", "1500k"] + video_chain("480x320") + audio_args("aac", "128k", 44100),
     (0.9, 1.1)),
    ("DVD NTSC", "1080p", "DVD - DVD Mpeg2 Format (*.mpg)", [], ".mpg",
     ["-target", "ntsc-dvd"] + video_chain("720x480") + audio_args("ac3", "448k", 48000),
     (0.9, 1.1)),
    ("MP3 entry, 10-minute MP3", "mp3-10min", "MP3 - Mpeg Layer3 Audio (*.mp3)", [], ".mp3",
     ["-vn"] + audio_args("libmp3lame", "128k", 48000),
     (0.9, 1.3)),
]

# ---------------------------------------------------------------------------
# Constant-quality entries, one row each: entry text, output extension, the
# ffmpeg output flags of the entry's DEFAULT choices (the encoder settings its
# default quality choice sets, 48 kHz stereo 128k sound, source frame rate),
# and the codec names ffprobe must find in our output. The encoder settings
# must be the ones the program uses: whoever sets or changes an entry's
# quality values changes its row here. For x264 and x265 the settings the
# encoder wrote into both outputs are compared and a difference is printed.

def opus():
    return audio_args("libopus", "128k", 48000)


# The default choice of every video entry is "Quality: High", level 1 of the
# engine's quality table (engine/module/transcode/TranscodeQuality.cpp): x265 CRF 30 at
# preset veryfast (its log quietened), VP9 CRF 50 with -b:v 0 at deadline
# good / cpu-used 5 with row threads, SVT-AV1 CRF 44 at preset 8.
X265_HIGH = ["-c:v", "libx265", "-preset", "veryfast", "-crf", "30", "-b:v", "0", "-x265-params", "log-level=error"]

MODERN = [
    ("MKV - Matroska Video (*.mkv)", ".mkv", X265_HIGH + ["-pix_fmt", "yuv420p"] + opus(), ("hevc", "opus")),
    ("WebM - VP9 Video (*.webm)", ".webm",
     ["-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "50", "-deadline", "good", "-cpu-used", "5",
      "-row-mt", "1", "-pix_fmt", "yuv420p"] + opus(), ("vp9", "opus")),
    ("WebM - AV1 Video (*.webm)", ".webm",
     ["-c:v", "libsvtav1", "-crf", "44", "-preset", "8", "-b:v", "0", "-pix_fmt", "yuv420p"] + opus(),
     ("av1", "opus")),
    ("MP4 - H.265/HEVC Video (*.mp4)", ".mp4",
     X265_HIGH + ["-tag:v", "hvc1", "-pix_fmt", "yuv420p"] + audio_args("aac", "128k", 48000), ("hevc", "aac")),
]

# ---------------------------------------------------------------------------
# Running and measuring


class Failed(Exception):
    pass


def run_env():
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["CLIPVALE_DIALOGS"] = "stderr"
    return env


def measure(command, env=None):
    """Runs a command to its end; returns (wall s, cpu s, peak RSS KiB)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    # stderr is read after the end: the commands print little (errors only)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    proc.returncode = code
    if code != 0:
        raise Failed("failed (%d): %s\n%s" % (code, " ".join(command), err[-3000:]))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


class Pairing:
    """A B A B ... with one warm-up each; medians and per-pair ratios."""

    def __init__(self, runs, warmup):
        self.runs, self.warmup = runs, warmup

    def run(self, ours, theirs, env=None):
        for _ in range(self.warmup):
            measure(ours, env)
            measure(theirs)
        a, b = [], []
        for _ in range(self.runs):
            a.append(measure(ours, env))
            b.append(measure(theirs))
        return Comparison(a, b)


class Comparison:
    FIGURES = ("wall", "cpu", "memory")

    def __init__(self, ours, theirs):
        self.ours, self.theirs = ours, theirs

    def median(self, side, figure):
        i = self.FIGURES.index(figure)
        return statistics.median(r[i] for r in (self.ours if side == 0 else self.theirs))

    def ratios(self, figure):
        i = self.FIGURES.index(figure)
        return [a[i] / b[i] for a, b in zip(self.ours, self.theirs) if b[i] > 0]

    def ratio(self, figure):
        return statistics.median(self.ratios(figure))

    def spread(self, figure):
        r = self.ratios(figure)
        return "%.2f-%.2f" % (min(r), max(r))


def ffmpeg_cmd(*args):
    return ["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error"] + list(args)


def make_source(work, key):
    name, args = SOURCES[key]
    path = os.path.join(work, name)
    if not os.path.exists(path):
        print("making %s ..." % name, flush=True)
        subprocess.run(ffmpeg_cmd(*args, path + ".part.%s" % name.rsplit(".", 1)[1]), check=True)
        os.replace(path + ".part.%s" % name.rsplit(".", 1)[1], path)
    return path


def find_built(name):
    # the newest build, but never a sanitizer build: it runs several times slower
    found = sorted((path for path in glob.glob(os.path.join(HERE, "..", "build*", "bin", name))
                    if "asan" not in os.path.basename(os.path.dirname(os.path.dirname(path)))),
                   key=os.path.getmtime, reverse=True)
    return os.path.abspath(found[0]) if found else None


def filter_log(args):
    """Runs an ffmpeg analysis to a null output and returns its log."""
    done = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info"] + args + ["-f", "null", "-"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise Failed("analysis failed: %s\n%s" % (" ".join(args), done.stderr[-2000:]))
    return done.stderr


def psnr(ours, theirs):
    log = filter_log(["-i", ours, "-i", theirs, "-lavfi", "[0:v][1:v]psnr", "-an"])
    found = re.findall(r"PSNR y:(\S+) u:(\S+) v:(\S+) average:(\S+) min:(\S+)", log)
    return found[-1] if found else None


def ssim_vs_source(output, source, size, rate):
    width, height = size
    graph = ("[0:v]scale=w=%d:h=%d:flags=bicubic,fps=fps=%s,format=yuv420p[a];"
             "[1:v]format=yuv420p[b];[a][b]ssim" % (width, height, rate))
    log = filter_log(["-i", output, "-i", source, "-lavfi", graph, "-an"])
    found = re.findall(r"SSIM .*All:(\S+)", log)
    return float(found[-1]) if found else None


def audio_difference(ours, theirs):
    """'identical' when the decoded samples match, else the SNR of the difference in dB."""
    def digest(path):
        out = subprocess.run(ffmpeg_cmd("-i", path, "-map", "0:a:0", "-f", "md5", "-"),
                             capture_output=True, text=True)
        return out.stdout.strip()
    if digest(ours) == digest(theirs):
        return "identical samples"

    ref = filter_log(["-i", theirs, "-af", "astats=measure_perchannel=none", "-vn"])
    diff = filter_log(["-i", ours, "-i", theirs, "-filter_complex",
                       "[0:a][1:a]amix=inputs=2:weights=1 -1:normalize=0,astats=measure_perchannel=none", "-vn"])

    def level(log):
        found = re.findall(r"RMS level dB: (\S+)", log)
        return float(found[-1]) if found else None
    a, b = level(ref), level(diff)
    if a is None or b is None:
        return "differs"
    return "differs, SNR %.1f dB" % (a - b)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,width,height,avg_frame_rate", "-of", "json", path],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout).get("streams", [])


def encoder_settings(path):
    """The option string x264 and x265 write into their stream, if any."""
    with open(path, "rb") as f:
        head = f.read(4 << 20)
    found = re.search(rb"(x26[45][^\0]{0,120}? options: )([^\0]*)", head)
    if not found:
        return None
    # threads and lookahead threads follow the machine, not the job
    options = [o for o in found.group(2).decode(errors="replace").split()
               if not o.startswith(("threads=", "lookahead_threads=", "numa-pools=", "frame-threads="))]
    return options


def settings_note(ours, theirs):
    a, b = encoder_settings(ours), encoder_settings(theirs)
    if a is None or b is None:
        return ""
    differ = sorted(set(a) ^ set(b))
    return "encoder settings equal" if not differ else "ENCODER SETTINGS DIFFER: " + " ".join(differ[:12])


# ---------------------------------------------------------------------------
# The whole program in batch mode


class Program:
    def __init__(self, path):
        self.path = path
        self.env = run_env()

    def command(self, source, entry, folder, picks=()):
        cmd = [self.path, "--batch", "--format", entry, "--output-folder", folder, "--overwrite"]
        for pick in picks:
            cmd += ["--pick", pick]
        return cmd + [source]

    def output_path(self, source, folder, ext):
        return os.path.join(folder, os.path.splitext(os.path.basename(source))[0] + ext)

    def dump(self, source=None, entry=None, picks=()):
        cmd = [self.path, "--batch", "--dump"]
        if entry:
            cmd += ["--format", entry]
        for pick in picks:
            cmd += ["--pick", pick]
        if source:
            cmd.append(source)
        done = subprocess.run(cmd, env=self.env, capture_output=True, text=True)
        if done.returncode not in (0, 1):
            raise Failed("--dump failed (%d): %s" % (done.returncode, done.stderr[-2000:]))
        return json.loads(done.stdout)

    def entries(self):
        return self.dump()["ComboOutputFormat"]["items"]


def make_slot(folder, name):
    slot = os.path.join(folder, re.sub(r"\W+", "-", name).strip("-"))
    os.makedirs(slot, exist_ok=True)
    return slot


def mib(kib):
    return kib / MIB


def print_header():
    print("%-28s %8s %8s %6s %11s %6s %11s %6s %11s %12s" % (
        "case", "ours s", "ffmpeg s", "wall", "(min-max)", "cpu", "(min-max)", "mem", "(min-max)", "MiB ours/ff"))


def print_row(name, c):
    print("%-28s %8.2f %8.2f %6.2f %11s %6.2f %11s %6.2f %11s %5.0f/%-5.0f" % (
        name[:28], c.median(0, "wall"), c.median(1, "wall"), c.ratio("wall"), c.spread("wall"),
        c.ratio("cpu"), c.spread("cpu"), c.ratio("memory"), c.spread("memory"),
        mib(c.median(0, "memory")), mib(c.median(1, "memory"))), flush=True)


def selected(cases, only):
    return [c for c in cases if not only or only.lower() in c[0].lower()]


def mode_batch(args, work, program):
    pairing = Pairing(args.runs, args.warmup)
    ours_dir, ff_dir = os.path.join(work, "ours"), os.path.join(work, "ffmpeg")
    os.makedirs(ours_dir, exist_ok=True)
    os.makedirs(ff_dir, exist_ok=True)
    cases = selected(BATCH_CASES, args.only)
    sources = {key: make_source(work, key) for key in sorted({case[1] for case in cases})}
    results = []
    print_header()
    for name, source_key, entry, picks, ext, ff_flags, bars in cases:
        source = sources[source_key]
        # entries share extensions: each case writes into folders of its own
        # so that the quality pass compares the case's own outputs
        ours_case, ff_case = (make_slot(d, name) for d in (ours_dir, ff_dir))
        ours_out = program.output_path(source, ours_case, ext)
        ff_out = os.path.join(ff_case, os.path.basename(ours_out))
        c = pairing.run(program.command(source, entry, ours_case, picks),
                        ffmpeg_cmd("-i", source, *ff_flags, ff_out), program.env)
        print_row(name, c)
        results.append((name, c, bars, ours_out, ff_out))

    print("\noutput quality, ours against the ffmpeg program's output:")
    for name, _, _, ours_out, ff_out in results:
        parts = []
        if any(s["codec_type"] == "video" for s in probe(ours_out)):
            p = psnr(ours_out, ff_out)
            parts.append("PSNR y %s u %s v %s average %s min %s dB" % p if p else "PSNR not measured")
        parts.append("sound: " + audio_difference(ours_out, ff_out))
        note = settings_note(ours_out, ff_out)
        if note:
            parts.append(note)
        print("  %-28s %s" % (name[:28], "; ".join(parts)), flush=True)

    missed = [(n, c) for n, c, (wall_bar, mem_bar), _, _ in results
              if c.ratio("wall") > wall_bar or c.ratio("memory") > mem_bar]
    print("\nbars: wall <= 0.9 of ffmpeg's; memory <= 1.1 (video), <= 1.3 (MP3)")
    for n, c in missed:
        print("  misses: %s (wall %.2f, memory %.2f)" % (n, c.ratio("wall"), c.ratio("memory")))
    return 1 if missed else 0


def mode_modern(args, work, program):
    pairing = Pairing(args.runs, args.warmup)
    source = make_source(work, "1080p-clean" if args.clean_source else "1080p")
    print("source: %s" % os.path.basename(source), flush=True)
    ours_dir, ff_dir = os.path.join(work, "ours"), os.path.join(work, "ffmpeg")
    os.makedirs(ours_dir, exist_ok=True)
    os.makedirs(ff_dir, exist_ok=True)
    video = next(s for s in probe(source) if s["codec_type"] == "video")
    size, rate = (video["width"], video["height"]), video["avg_frame_rate"]

    # the yardstick: the MP4 entry's default output
    baseline_dir = os.path.join(work, "baseline")
    os.makedirs(baseline_dir, exist_ok=True)
    measure(program.command(source, MP4_ENTRY, baseline_dir), program.env)
    baseline = program.output_path(source, baseline_dir, ".mp4")
    baseline_bytes = os.path.getsize(baseline)
    print("%-32s %8s %8s %6s %11s %7s %6s" % ("entry", "ours s", "ffmpeg s", "wall", "(min-max)", "SSIM", "size"))
    print("%-32s %8s %8s %6s %11s %7.4f %6.2f  (%.1f MB)" % (
        MP4_ENTRY[:32], "", "", "", "", ssim_vs_source(baseline, source, size, rate), 1.0, baseline_bytes / 1e6))

    listed = set(program.entries())
    worst = 0
    for entry, ext, ff_flags, codecs in selected(MODERN, args.only):
        if entry not in listed:
            print("%-32s not in this program's list, skipped" % entry[:32], flush=True)
            continue
        ours_case, ff_case = (make_slot(d, entry) for d in (ours_dir, ff_dir))
        ours_out = program.output_path(source, ours_case, ext)
        ff_out = os.path.join(ff_case, os.path.basename(ours_out))
        c = pairing.run(program.command(source, entry, ours_case),
                        ffmpeg_cmd("-i", source, *ff_flags, ff_out), program.env)
        ssim = ssim_vs_source(ours_out, source, size, rate)
        share = os.path.getsize(ours_out) / baseline_bytes
        found = tuple(s["codec_name"] for s in probe(ours_out))
        notes = [] if found == codecs else ["codecs %s, the row expects %s" % ("+".join(found), "+".join(codecs))]
        notes.append(settings_note(ours_out, ff_out))
        print("%-32s %8.2f %8.2f %6.2f %11s %7.4f %6.2f  %s" % (
            entry[:32], c.median(0, "wall"), c.median(1, "wall"), c.ratio("wall"), c.spread("wall"),
            ssim, share, "; ".join(n for n in notes if n)), flush=True)
        if c.ratio("wall") > 1.0 or ssim < 0.95 or share > 0.5:
            worst = 1
    print("\nbars: SSIM >= 0.95, size <= 0.50 of the MP4 entry's, wall <= 1.0 of ffmpeg's")
    return worst


COPY_ENTRY = "MP4 - Copy Streams, No Re-encoding (*.mp4)"
COPY_MKV_ENTRY = "MKV - Copy Streams, No Re-encoding (*.mkv)"
HEVC_ENTRY = "MP4 - H.265/HEVC Video (*.mp4)"


def make_copy_sources(work, minutes, gigabytes):
    """A 1-minute 1080p H.264 + AAC MKV, joined by stream copy into the
    10-minute source and, for +faststart, a file of about `gigabytes` GB."""
    minute = os.path.join(work, "copy-1min.mkv")
    if not os.path.exists(minute):
        print("making copy-1min.mkv ...", flush=True)
        # 12 Mbit/s, B-frames, a key frame every 2 s: what a camera or a download holds
        subprocess.run(ffmpeg_cmd(
            "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25,noise=alls=8:allf=t",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "60", "-ac", "2",
            "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "50", "-b:v", "12M",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", minute + ".part.mkv"), check=True)
        os.replace(minute + ".part.mkv", minute)

    def joined(name, count):
        path = os.path.join(work, name)
        if os.path.exists(path):
            return path
        print("making %s (%d minutes) ..." % (name, count), flush=True)
        listing = os.path.join(work, name + ".txt")
        with open(listing, "w") as f:
            f.write("file '%s'\n" % minute * count)
        subprocess.run(ffmpeg_cmd("-f", "concat", "-safe", "0", "-i", listing, "-map", "0", "-c", "copy",
                                  path + ".part.mkv"), check=True)
        os.replace(path + ".part.mkv", path)
        return path

    per_minute = os.path.getsize(minute)
    return minute, joined("copy-10min.mkv", minutes), joined(
        "copy-big.mkv", max(1, int(gigabytes * 1e9 / per_minute + 0.999)))


def packet_hashes(path, streams):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:" + streams, "-c", "copy", "-f", "framemd5",
                          "-"], capture_output=True, text=True, check=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def mode_copy(args, work, program):
    for entry in (COPY_ENTRY, COPY_MKV_ENTRY):
        if entry not in program.entries():
            raise Failed("this program has no \"%s\"" % entry)
    pairing = Pairing(args.runs, args.warmup)
    minute, source, big = make_copy_sources(work, 10, args.faststart_gb or 0.1)
    ours_dir, ff_dir = os.path.join(work, "ours"), os.path.join(work, "ffmpeg")
    os.makedirs(ours_dir, exist_ok=True)
    os.makedirs(ff_dir, exist_ok=True)
    print("source: %s, %.0f MB; load %s" % (os.path.basename(source), os.path.getsize(source) / 1e6,
                                           " ".join("%.1f" % l for l in os.getloadavg())))
    print_header()
    copies, same = [], True
    for entry, ext, extra, name in ((COPY_ENTRY, ".mp4", ["-movflags", "+faststart"], "10 min 1080p MKV -> MP4 copy"),
                                    (COPY_MKV_ENTRY, ".mkv", [], "10 min 1080p MKV -> MKV copy")):
        if not selected([name], args.only):
            continue
        ours_out = program.output_path(source, ours_dir, ext)
        ff_out = os.path.join(ff_dir, os.path.basename(ours_out))
        c = pairing.run(program.command(source, entry, ours_dir),
                        ffmpeg_cmd("-i", source, "-map", "0", "-c", "copy", *extra, ff_out), program.env)
        print_row(name, c)
        identical = all(packet_hashes(source, kind) == packet_hashes(ours_out, kind) for kind in ("v", "a"))
        same = same and identical
        print("  packets of ours identical to the source's (video and sound): %s; ours %.0f MB, ffmpeg %.0f MB; "
              "load %.1f" % ("yes" if identical else "NO", os.path.getsize(ours_out) / 1e6,
                             os.path.getsize(ff_out) / 1e6, os.getloadavg()[0]))
        copies.append(c)
    held = same and all(c.ratio("cpu") <= 1.15 and c.ratio("wall") <= 1.1 and c.ratio("memory") <= 1.3
                        for c in copies)
    print("\nbars: cpu <= 1.15, wall <= 1.1 and memory <= 1.3 of ffmpeg's, packets identical: %s"
          % ("held" if held else "missed"))
    c = copies[0] if copies else None
    speedup = None

    # the HEVC entry's default on a cut from the start (a minute unless told
    # otherwise), scaled to the whole file
    if args.hevc_runs > 0 and c is not None:
        hevc_dir = os.path.join(work, "hevc")
        os.makedirs(hevc_dir, exist_ok=True)
        cut = minute
        if args.hevc_cut < 60:
            cut = os.path.join(work, "copy-cut-%gs.mkv" % args.hevc_cut)
            subprocess.run(ffmpeg_cmd("-i", minute, "-t", "%g" % args.hevc_cut, "-map", "0", "-c", "copy", cut), check=True)
        hevc = [measure(program.command(cut, HEVC_ENTRY, hevc_dir), program.env) for _ in range(args.hevc_runs)]
        scale = 600.0 / min(60.0, args.hevc_cut)
        hevc_wall = statistics.median(h[0] for h in hevc) * scale
        hevc_cpu = statistics.median(h[1] for h in hevc) * scale
        speedup = hevc_wall / c.median(0, "wall")
        print("  HEVC entry's default on a %g s cut (median of %d): %.0f s wall, %.0f s cpu for 10 minutes scaled; "
              "copy is %.0fx faster in wall time, %.0fx in cpu time" % (
                  min(60.0, args.hevc_cut), len(hevc), hevc_wall, hevc_cpu, speedup, hevc_cpu / c.median(0, "cpu")))

    if args.faststart_gb > 0:
        # what +faststart costs on a big file: the ffmpeg program with and without it, alternated
        plain_out, fast_out = os.path.join(ff_dir, "big-plain.mp4"), os.path.join(ff_dir, "big-fast.mp4")
        print("\n+faststart on %s (%.2f GB), the ffmpeg program with and without it:" % (
            os.path.basename(big), os.path.getsize(big) / 1e9))
        f = Pairing(args.faststart_runs, 0).run(
            ffmpeg_cmd("-i", big, "-map", "0", "-c", "copy", "-movflags", "+faststart", fast_out),
            ffmpeg_cmd("-i", big, "-map", "0", "-c", "copy", plain_out))
        print("  with %.1f s, without %.1f s wall (median of %d each): +%.1f s, ratio %.2f (%s)" % (
            f.median(0, "wall"), f.median(1, "wall"), args.faststart_runs, f.median(0, "wall") - f.median(1, "wall"),
            f.ratio("wall"), f.spread("wall")))
        for path in (plain_out, fast_out):
            os.remove(path)

    if speedup is not None:
        print("bar: >= 30x faster than the HEVC entry: %s" % ("held" if speedup >= 30 else "missed"))
        held = held and speedup >= 30
    return 0 if held else 1


def mode_startup(args, work, program):
    pairing = Pairing(args.runs, args.warmup)
    source = make_source(work, "tiny")
    ours_dir, ff_dir = os.path.join(work, "ours"), os.path.join(work, "ffmpeg")
    os.makedirs(ours_dir, exist_ok=True)
    os.makedirs(ff_dir, exist_ok=True)
    ff_out = os.path.join(ff_dir, "tiny.mp4")
    print_header()
    c = pairing.run(program.command(source, MP4_ENTRY, ours_dir),
                    ffmpeg_cmd("-i", source, "-c:v", "mpeg4", "-b:v", "6000k", *video_chain(None),
                               *audio_args("aac", "128k", 44100), ff_out), program.env)
    print_row("0.5 s clip, MP4 entry", c)
    print("  fixed cost: +%.2f s wall, +%.2f s cpu, +%.0f MiB peak" % (
        c.median(0, "wall") - c.median(1, "wall"), c.median(0, "cpu") - c.median(1, "cpu"),
        mib(c.median(0, "memory") - c.median(1, "memory"))))
    dump = [program.path, "--batch", "--dump", "--format", MP4_ENTRY, source]
    for _ in range(args.warmup):
        measure(dump, program.env)
    runs = [measure(dump, program.env) for _ in range(args.runs)]
    print("  start, add and choose without converting (--dump): %.2f s wall, %.2f s cpu, %.0f MiB peak" % (
        statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
        mib(statistics.median(r[2] for r in runs))))
    return 0


def integrated_loudness(path):
    log = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-map", "0:a:0",
                          "-af", "ebur128=peak=true:framelog=verbose", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    summary = log[log.rfind("Summary:"):]
    i = re.search(r"I:\s+(-?[\d.]+) LUFS", summary)
    peak = re.search(r"Peak:\s+(-?[\d.]+) dBFS", summary)
    return (float(i.group(1)) if i else float("nan")), (float(peak.group(1)) if peak else float("nan"))


def mode_loudness(args, work, program):
    """The 10-minute MP3 job with --loudness -16 against the same job without
    it (both ours, alternated); then the normalized output as the ffmpeg
    program measures it, and the peak memory of a 1-minute and the 10-minute
    normalized job (the measuring pass must not grow with the source)."""
    source = make_source(work, "mp3-10min")
    short = os.path.join(work, "source-1min.mp3")
    if not os.path.exists(short):
        subprocess.run(ffmpeg_cmd("-i", source, "-t", "60", "-c", "copy", short), check=True)
    plain_dir, loud_dir = make_slot(work, "plain"), make_slot(work, "loudness")
    plain = program.command(source, MP3_ENTRY, plain_dir)
    loud = program.command(source, MP3_ENTRY, loud_dir)[:-1] + ["--loudness", "-16", source]
    for _ in range(args.warmup):
        measure(loud, program.env)
        measure(plain, program.env)
    a, b = [], []
    for _ in range(args.runs):
        a.append(measure(loud, program.env))
        b.append(measure(plain, program.env))
    c = Comparison(a, b)
    print("%-28s %8s %8s %6s %11s %6s %11s" % ("case", "norm s", "plain s", "wall", "(min-max)", "cpu", "(min-max)"))
    print("%-28s %8.2f %8.2f %6.2f %11s %6.2f %11s" % (
        "10-min MP3, -16 LUFS", c.median(0, "wall"), c.median(1, "wall"), c.ratio("wall"), c.spread("wall"),
        c.ratio("cpu"), c.spread("cpu")), flush=True)
    lufs, peak = integrated_loudness(program.output_path(source, loud_dir, ".mp3"))
    print("  output: %.1f LUFS, true peak %.1f dBTP (target -16, MP3 bar +-1.5 LU)" % (lufs, peak))
    short_dir = make_slot(work, "short")
    short_run = measure(program.command(short, MP3_ENTRY, short_dir)[:-1] + ["--loudness", "-16", short], program.env)
    print("  peak memory normalized: 1 min %.0f MiB, 10 min %.0f MiB" % (mib(short_run[2]), mib(c.median(0, "memory"))))
    held = c.ratio("wall") <= 1.8 and abs(lufs + 16) <= 1.5
    print("bar (wall <= 1.8 of the plain job, within 1.5 LU): %s" % ("held" if held else "missed"))
    return 0 if held else 1


def mode_engine(args, work, tool):
    source = make_source(work, "1080p")
    results = []
    for name, ext, ours_flags, ff_flags in selected(ENGINE_CASES, args.only):
        ours_out = os.path.join(work, "ours" + ext)
        ff_out = os.path.join(work, "ffmpeg" + ext)
        ours_cmd = [tool, "-i", source, "-o", ours_out] + ours_flags
        ff_cmd = ffmpeg_cmd("-i", source, *ff_flags, ff_out)
        c = Pairing(args.runs, args.warmup).run(ours_cmd, ff_cmd)
        results.append(c)
        print("%-66s ours %6.2f s  ffmpeg %6.2f s  time %.2f  memory %.2f (%d / %d MiB)" % (
            name, c.median(0, "wall"), c.median(1, "wall"), c.median(0, "wall") / c.median(1, "wall"),
            c.median(0, "memory") / c.median(1, "memory"),
            c.median(0, "memory") // 1024, c.median(1, "memory") // 1024), flush=True)
    worst_time = max(c.median(0, "wall") / c.median(1, "wall") for c in results)
    worst_memory = max(c.median(0, "memory") / c.median(1, "memory") for c in results)
    print("worst ratios: time %.2f (bar 1.00), memory %.2f (bar 1.20)" % (worst_time, worst_memory))
    return 0 if worst_time <= 1.0 and worst_memory <= 1.2 else 1


PREVIEW_PICTURES = 300
PLAY_COUNTERS = re.compile(r"shown (\d+) dropped (\d+) late-max-us (\d+) late-mean-us (\d+)")


def mode_preview(args, work, tool):
    clip = make_source(work, "preview")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    runs = []
    for run in range(args.runs):
        done = subprocess.run([tool, "--play", clip], env=env, capture_output=True, text=True)
        found = PLAY_COUNTERS.search(done.stdout)
        if done.returncode != 0 or not found:
            raise Failed("--play failed (%d): %s" % (done.returncode, done.stderr[-2000:]))
        runs.append([int(v) for v in found.groups()])
        print("run %d: shown %d dropped %d lateness max %.1f ms mean %.2f ms" % (
            run + 1, runs[-1][0], runs[-1][1], runs[-1][2] / 1000, runs[-1][3] / 1000), flush=True)
    median = [statistics.median(r[i] for r in runs) for i in range(4)]
    print("median: shown %d dropped %d lateness max %.1f ms mean %.2f ms" % (
        median[0], median[1], median[2] / 1000, median[3] / 1000))
    held = all(r[0] == PREVIEW_PICTURES and r[1] == 0 for r in runs)
    print("bar (%d shown, none dropped, every run): %s" % (PREVIEW_PICTURES, "held" if held else "missed"))
    return 0 if held else 1


RERUN_FILES = 200
RERUN_BAR = 0.05


def mode_rerun(args, work, program):
    track = make_source(work, "track-30s")
    library = os.path.join(work, "library")
    os.makedirs(library, exist_ok=True)
    sources = []
    for n in range(RERUN_FILES):
        path = os.path.join(library, "track-%03d.mp3" % n)
        if not os.path.exists(path):
            shutil.copyfile(track, path)
        sources.append(path)
    ratios = []
    for run in range(args.warmup + args.runs):
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        cmd = [program.path, "--batch", "--format", "MP3 - Mpeg Layer3 Audio (*.mp3)", "--output-folder", out,
               "--if-exists", "skip"] + sources
        first = measure(cmd, program.env)
        written = {name: os.stat(os.path.join(out, name)).st_mtime_ns for name in os.listdir(out)}
        again = measure(cmd, program.env)
        after = {name: os.stat(os.path.join(out, name)).st_mtime_ns for name in os.listdir(out)}
        if len(written) != RERUN_FILES or after != written:
            raise Failed("the rerun converted files: %d before, %d after" % (len(written), len(after)))
        counted = run >= args.warmup
        if counted:
            ratios.append(again[0] / first[0])
        print("%s: first run %.2f s wall (%.2f s cpu), rerun %.2f s wall (%.2f s cpu), ratio %.3f" % (
            "run %d" % (run - args.warmup + 1) if counted else "warm-up", first[0], first[1], again[0], again[1],
            again[0] / first[0]), flush=True)
    ratio = statistics.median(ratios)
    print("median rerun/first wall ratio %.3f (bar %.2f): %s" % (ratio, RERUN_BAR,
                                                                 "held" if ratio <= RERUN_BAR else "missed"))
    return 0 if ratio <= RERUN_BAR else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", choices=("engine", "batch", "modern", "startup", "preview", "copy", "rerun",
                                           "loudness"),
                        default="engine")
    parser.add_argument("--tool", default=os.environ.get("CLIPVALE_TRANSCODE") or find_built("clipvale-transcode"),
                        help="clipvale-transcode, for the engine and preview modes")
    parser.add_argument("--program", default=os.environ.get("CLIPVALE") or find_built("clipvale"),
                        help="the clipvale program, for the other modes")
    parser.add_argument("--runs", type=int, default=5, help="counted runs of each command (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="uncounted runs of each command first (default 1)")
    parser.add_argument("--only", help="only the cases whose name contains this text")
    parser.add_argument("--clean-source", action="store_true",
                        help="modern mode: the 1080p source without its temporal noise")
    parser.add_argument("--keep", help="work in this folder and keep it (sources are made once)")
    parser.add_argument("--hevc-runs", type=int, default=1,
                        help="copy mode: runs of the HEVC entry on the 1-minute cut (default 1; minutes each)")
    parser.add_argument("--hevc-cut", type=float, default=60,
                        help="copy mode: seconds of the source the HEVC entry encodes (default 60)")
    parser.add_argument("--faststart-gb", type=float, default=2.0,
                        help="copy mode: size of the file +faststart is timed on (default 2 GB)")
    parser.add_argument("--faststart-runs", type=int, default=3,
                        help="copy mode: runs with and without +faststart (default 3)")
    args = parser.parse_args()
    if args.runs < 1 or args.warmup < 0:
        sys.exit("--runs must be at least 1 and --warmup not negative")
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            sys.exit("the %s program is needed" % tool)
    uses_tool = args.mode in ("engine", "preview")
    binary = args.tool if uses_tool else args.program
    if not binary or not os.access(binary, os.X_OK):
        sys.exit("%s not found; build it or pass %s" % (
            ("clipvale-transcode", "--tool") if uses_tool else ("clipvale", "--program")))

    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="clipvale-bench-")
    os.makedirs(work, exist_ok=True)
    print("%s mode: %s, %d runs each after %d warm-up, %d cores, load %.1f" % (
        args.mode, binary, args.runs, args.warmup, os.cpu_count(), os.getloadavg()[0]), flush=True)
    try:
        if uses_tool:
            return {"engine": mode_engine, "preview": mode_preview}[args.mode](args, work, binary)
        program = Program(os.path.abspath(binary))
        return {"batch": mode_batch, "modern": mode_modern, "startup": mode_startup,
                "copy": mode_copy, "loudness": mode_loudness,
                "rerun": mode_rerun}[args.mode](args, work, program)
    except Failed as failure:
        sys.exit(str(failure))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
