#!/usr/bin/env python3
"""What batch mode prints, recorded run by run, to show that a change to the
program's inside left its outside alone.

  bench/batch-baseline.py OUTDIR [--program PATH]

Writes OUTDIR/NAME.out, NAME.err and NAME.rc for every run of a fixed table:
--help, --version, usage errors, a --dump and a --print-command of every
output entry in both views, a table of --pick runs (every item of every list
of a few entries, the last item of every list for every entry), presets, and
conversions that end converted, skipped, refused and failed. Two records are
compared with `diff -r OLD NEW`. The sources are made with the ffmpeg program
under a fixed folder (/tmp/clipvale-baseline), so that the paths printed are
the same from one record to the next.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = "/tmp/clipvale-baseline"
FFMPEG = ["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error"]


def make_sources():
    src = os.path.join(WORK, "src")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(src)
    clip = os.path.join(src, "clip.mp4")
    subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                             "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
                             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip], check=True)
    silent = os.path.join(src, "silent.mp4")
    subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1",
                             "-c:v", "libx264", "-pix_fmt", "yuv420p", silent], check=True)
    tone = os.path.join(src, "tone.wav")
    subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=22050", tone], check=True)
    junk = os.path.join(src, "notes.mp4")
    with open(junk, "w") as f:
        f.write("not a media file\n")
    return {"clip": clip, "silent": silent, "tone": tone, "junk": junk}


class Recorder:
    def __init__(self, program, outdir):
        self.program = program
        self.outdir = outdir
        self.env = dict(os.environ)
        self.env.setdefault("QT_QPA_PLATFORM", "offscreen")
        self.env["SDL_AUDIODRIVER"] = "dummy"
        self.env["HOME"] = os.path.join(WORK, "home")  # no stored presets of the user's
        self.env["XDG_CONFIG_HOME"] = os.path.join(WORK, "home", ".config")
        os.makedirs(self.env["HOME"], exist_ok=True)

    def run(self, name, args, cwd=WORK):
        done = subprocess.run([self.program, "--batch"] + args, cwd=cwd, env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        base = os.path.join(self.outdir, name)
        with open(base + ".out", "wb") as f:
            f.write(done.stdout)
        with open(base + ".err", "wb") as f:
            f.write(done.stderr)
        with open(base + ".rc", "w") as f:
            f.write("%d\n" % done.returncode)
        return done


def entry_listing(help_text):
    """(index, text) of every output entry --help lists for --format."""
    entries = []
    listing = False
    for line in help_text.splitlines():
        if line.startswith("Output entries for --format"):
            listing = True
            continue
        if listing and line.strip():
            index, text = line.split(None, 1)
            entries.append((int(index), text))
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "bin", "clipvale"))
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    files = make_sources()
    rec = Recorder(os.path.abspath(args.program), args.outdir)
    clip = files["clip"]

    helped = rec.run("help", ["--help"])
    rec.run("version", ["--version"])
    usage = {
        "no-file": [],
        "unknown": ["--bogus", clip],
        "no-folder": [clip],
        "format-text": ["--format", "Nothing", "--dump", clip],
        "format-index": ["--format", "999", "--dump", clip],
        "pick-list": ["--pick", "ComboNothing=1", "--dump", clip],
        "pick-item": ["--pick", "ComboVideoCodec=Nothing", "--dump", clip],
        "pick-form": ["--pick", "novalue", "--dump", clip],
        "uncheck": ["--uncheck", "3", "--dump", clip],
        "preset-format": ["--preset", "x", "--format", "1", "--dump", clip],
        "preset-missing": ["--preset", "No Such Preset", "--dump", clip],
        "view": ["--view", "wide", "--dump", clip],
        "volume": ["--volume", "11", "--dump", clip],
        "jobs": ["--jobs", "9", "--dump", clip],
        "loudness": ["--loudness", "-10", "--dump", clip],
    }
    for name, argv in usage.items():
        rec.run("usage-" + name, argv)

    listing = entry_listing(helped.stdout.decode())
    entries = [index for index, _ in listing]
    dumps = {}
    for index in entries:
        for view in ("advanced", "simple"):
            done = rec.run("dump-%02d-%s" % (index, view), ["--format", str(index), "--view", view, "--dump", clip])
            dumps[(index, view)] = json.loads(done.stdout) if done.returncode == 0 else None
            rec.run("command-%02d-%s" % (index, view), ["--format", str(index), "--view", view, "--print-command", clip])
    rec.run("dump-none", ["--dump"])
    rec.run("dump-separator", ["--format", "0", "--dump", clip])

    def lists_of(dump):
        return [(name, value["items"]) for name, value in dump.items()
                if isinstance(value, dict) and "items" in value and name != "ComboOutputFormat"]

    # every item of every list, one at a time, for a few entries
    by_text = {text: index for index, text in listing}
    for text, view in (("MP4 - MPEG4 Video (*.mp4)", "advanced"), ("3GP - Mobile Video Format (*.3gp)", "advanced"),
                       ("AVI - Audio Video Interleave (*.avi)", "simple")):
        index = by_text[text]
        dump = dumps[(index, view)]
        for name, items in lists_of(dump):
            for position, item in enumerate(items):
                argv = ["--format", str(index), "--view", view, "--pick", "%s=%s" % (name, item)]
                rec.run("pick-%02d-%s-%s-%d" % (index, view, name, position), argv + ["--dump", clip])
    # the last item of every list together, for every entry
    for index in entries:
        for view in ("advanced", "simple"):
            dump = dumps[(index, view)]
            argv = ["--format", str(index), "--view", view]
            for name, items in lists_of(dump):
                if items:
                    argv += ["--pick", "%s=%s" % (name, items[-1])]
            rec.run("lastpicks-%02d-%s" % (index, view), argv + ["--volume", "8", "--dump", clip])
            rec.run("lastpickscmd-%02d-%s" % (index, view), argv + ["--volume", "8", "--print-command", clip])

    # presets: a file written as the window writes one, applied in both views
    presets = os.path.join(WORK, "presets")
    os.makedirs(presets, exist_ok=True)
    def write_preset(name, view, lists, loudness=0):
        path = os.path.join(presets, name + ".json")
        with open(path, "w") as f:
            json.dump({"kind": "Clipvale preset", "version": 1, "name": name,
                       "entry": "MP4 - MPEG4 Video (*.mp4)", "view": view, "lists": lists,
                       "sliders": {"TrackBar1": 7, "TrackBar2": 3}, "loudness": loudness}, f)
        return path
    preset = write_preset("small", "advanced", {"ComboVideoSize": "320 x 240 (QVGA)",
                                                "ComboAudioBitrate": "96 Kbps"}, 16)
    simple = write_preset("simple", "simple", {"ComboBoxVideoQuality": "High", "ComboBoxAudioChannels": "Mono"})
    for view in ("advanced", "simple"):
        for name, path in (("small", preset), ("simple", simple)):
            rec.run("preset-%s-%s" % (name, view), ["--preset", path, "--view", view, "--dump", clip])
            rec.run("presetcmd-%s-%s" % (name, view), ["--preset", path, "--view", view, "--print-command", clip])
    broken = write_preset("broken", "advanced", {"ComboVideoSize": "17 x 3"})
    rec.run("preset-broken", ["--preset", broken, "--dump", clip])

    # conversions: converted, skipped on a second run, refused, failed
    out = os.path.join(WORK, "out")
    os.makedirs(out, exist_ok=True)
    wav = ["--format", "WAV - Waveform Audio (*.wav)"]
    rec.run("run-converted", wav + ["--output-folder", out, clip, files["tone"]])
    rec.run("run-skipped", wav + ["--if-exists", "skip", "--output-folder", out, clip, files["tone"]])
    rec.run("run-renamed", wav + ["--output-folder", out, clip])
    rec.run("run-refused", wav + ["--output-folder", os.path.join(WORK, "gone"), clip])
    rec.run("run-failed", wav + ["--output-folder", out, files["junk"], files["silent"]])
    rec.run("run-unchecked", wav + ["--output-folder", out, "--uncheck", "0", clip, files["tone"]])
    rec.run("run-video", ["--format", "MP4 - MPEG4 Video (*.mp4)", "--pick", "ComboVideoSize=320 x 240 (QVGA)",
                          "--output-folder", out, "--overwrite", clip])
    rec.run("run-outputfile", wav + ["--output-file", os.path.join(out, "one.wav"), clip])
    print("recorded %d runs in %s" % (len(os.listdir(args.outdir)) // 3, args.outdir))


if __name__ == "__main__":
    sys.exit(main())
