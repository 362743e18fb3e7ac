#!/usr/bin/env python3
"""The window filling its list against batch mode adding the same files.

N files (copies of the four short clips adding-bench.py makes: the window
takes one row per file, so hard links of one clip would be one row) go three
ways, taking turns for --runs rounds after a warm-up:

  window   `clipvale FILE...` on the offscreen platform, the files on its
           command line, until its list is filled
  restore  the window started over a crash-recovery list of the same N rows
           (the restore question answered Yes), until its list is filled
  batch    `clipvale --batch --dump --files-from LIST`, to its end

The window never ends by itself, so its list is judged filled when the list
it keeps on disk (written once the adding is over) holds the N rows; its cpu
time is read from /proc at that moment and the window is killed. Each run
gets a fresh settings and state folder, so no earlier list is offered back.
Per way it prints the medians of wall and cpu time per file, and the medians
of the window's and the restore's cpu per file over the batch's, pair by
pair. The machine's load is printed before and after.

Bar: the window within 2x of the batch figure (cpu per file).

  bench/window-adding-bench.py [--runs N] [--files N] [--keep DIR] [--program PATH]
"""
import argparse
import importlib.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def _load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_ADDING = _load("adding_bench", "adding-bench.py")
_BENCH = _ADDING._BENCH
TICKS = os.sysconf("SC_CLK_TCK")
POLL_S = 0.02


def make_copies(folder, count):
    _ADDING.make_files(os.path.join(folder, "clips"), 0)  # makes the clips
    clips = [os.path.join(folder, "clips", name) for name in _ADDING.CLIPS]
    paths = []
    for i in range(count):
        source = clips[i % len(clips)]
        path = os.path.join(folder, "f%05d%s" % (i, os.path.splitext(source)[1]))
        if not os.path.exists(path) or os.path.samefile(path, source):
            shutil.copyfile(source, path + ".part")
            os.replace(path + ".part", path)
        paths.append(path)
    return paths


def fresh_env(work):
    """A settings and state folder of the run's own."""
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    env = _BENCH.run_env()
    for var, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_STATE_HOME", "state"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache")):
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var])
    return env


def kept_list(env):
    return os.path.join(env["XDG_STATE_HOME"], "Larkmoor", "Clipvale.list")


def cpu_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the text after ")" starts at field 3
    return (int(fields[11]) + int(fields[12])) / TICKS


def rows_in(path, seen_inode):
    """Rows of the kept list when it is a new file since seen_inode, else -1."""
    try:
        st = os.stat(path)
        if st.st_ino == seen_inode:
            return -1
        with open(path, "rb") as f:
            return f.read().count(b"\n") - 1
    except OSError:
        return -1


def window_run(program, paths, env, timeout_s, restore=False):
    """Starts the window; returns (wall s, cpu s) when its kept list holds the rows."""
    listing = kept_list(env)
    seen_inode = None
    rows = len(paths)
    if restore:
        # A file gone since the crash comes back as an "Error" row, so the
        # list the window writes differs from the one it found (an unchanged
        # list is not written again, and its end could not be seen).
        with open(listing, "ab") as f:
            f.write(b"1\t\t" + os.fsencode(os.path.join(os.path.dirname(paths[0]), "gone.mp4")) + b"\t\n")
        rows += 1
        seen_inode = os.stat(listing).st_ino
    command = [program] if restore else [program] + paths
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    try:
        while True:
            if proc.poll() is not None:
                raise _BENCH.Failed("the window ended by itself (%d)" % proc.returncode)
            if rows_in(listing, seen_inode) >= rows:
                cpu = cpu_of(proc.pid)
                return time.perf_counter() - start, cpu
            if time.perf_counter() - start > timeout_s:
                raise _BENCH.Failed("the list was not filled within %d s" % timeout_s)
            time.sleep(POLL_S)
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("CLIPVALE") or _BENCH.find_built("clipvale"))
    parser.add_argument("--runs", type=int, default=5, help="counted rounds (default 5)")
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--timeout", type=int, default=300, help="seconds one window may take")
    parser.add_argument("--keep", help="work in this folder and keep it (the files are made once)")
    args = parser.parse_args()
    if not args.program or not shutil.which("ffmpeg"):
        sys.exit("needs a built clipvale and the ffmpeg program")

    work = args.keep or tempfile.mkdtemp(prefix="window-adding-bench-")
    os.makedirs(work, exist_ok=True)
    paths = make_copies(os.path.join(work, "copies"), args.files)
    listing = _ADDING.write_list(os.path.join(work, "files.txt"), paths)
    print("%s; %d files; %d rounds after one warm-up; usable CPUs %d; load %s" % (
        os.path.basename(args.program), args.files, args.runs, len(os.sched_getaffinity(0)),
        " ".join("%.1f" % l for l in os.getloadavg())), flush=True)

    results = {"window": [], "restore": [], "batch": []}
    for round_ in range(args.runs + 1):
        try:
            env = fresh_env(work)
            window = window_run(args.program, paths, env, args.timeout)
            # the list the window left behind is the crash-recovery list of the next start
            restore = window_run(args.program, paths, env, args.timeout, restore=True)
            wall, cpu, _ = _BENCH.measure([args.program, "--batch", "--dump", "--files-from", listing],
                                          fresh_env(work))
        except _BENCH.Failed as failed:
            sys.exit(str(failed))
        if round_ > 0:
            for name, (w, c) in (("window", window), ("restore", restore), ("batch", (wall, cpu))):
                results[name].append((w / args.files * 1000, c / args.files * 1000))
        print("round %d: window %.2f s cpu, restore %.2f s cpu, batch %.2f s cpu; load %.1f" % (
            round_, window[1], restore[1], cpu, os.getloadavg()[0]), flush=True)

    print("\n%-8s %7s %12s %12s" % ("way", "files", "wall ms/file", "cpu ms/file"))
    for name, rows in results.items():
        print("%-8s %7d %12.3f %12.3f" % (name, args.files, statistics.median(r[0] for r in rows),
                                           statistics.median(r[1] for r in rows)))
    held = True
    for name in ("window", "restore"):
        ratios = [w[1] / b[1] for w, b in zip(results[name], results["batch"]) if b[1] > 0]
        ratio = statistics.median(ratios)
        print("%s cpu per file / batch: median %.2f (spread %.2f-%.2f)" % (name, ratio, min(ratios), max(ratios)))
        held = held and ratio <= 2.0
    print("load after: %s" % " ".join("%.1f" % l for l in os.getloadavg()))
    print("bar: the window and the restore within 2x of the batch cpu per file: %s" % ("held" if held else "missed"))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
