#!/bin/sh
# One task of a Slurm job array converting a list of media files into one
# shared folder; each task takes its shard of the list (--shard slurm).
#
#   sbatch --array=0-9 scripts/cluster/slurm-array.sh LIST OUTPUT_FOLDER [CLIPVALE OPTION]...
#
# LIST holds one path per line, as every node sees it; OUTPUT_FOLDER is on
# a file system all nodes share. Every task appends to
# OUTPUT_FOLDER/clipvale-report.jsonl. Options after the folder go to
# clipvale as they are (--format, --pick, --threads, ...).
#
# The output folder is made when missing (--make-output-folder).
#
# Reruns: the same sbatch line again converts only what has no output yet
# (--if-exists skip). To run some tasks of an array again on their own
# (--array=1,4), give the whole array's task count in CLIPVALE_SHARDS:
#
#   sbatch --array=1,4 --export=ALL,CLIPVALE_SHARDS=10 scripts/cluster/slurm-array.sh ...
#
# Each task then converts shard SLURM_ARRAY_TASK_ID of CLIPVALE_SHARDS
# (task IDs count from 0). Without it a task takes its share of the array it
# is in, and a one-task array converts the whole list. --requeue has Slurm run a task again after a node
# failure or a preemption; exit codes are not its business. A task whose
# run ends with 4 (a reason a retry may fix: disk full, folder gone, read
# error) tries again here, CLIPVALE_TRIES times in all; 1 (a retry will not
# help: not a media file...) ends the task at once, failed.
#
# scancel (SIGTERM) and the other stopping signals are passed to clipvale,
# which removes its unfinished file; the task then ends by that signal.
#
#SBATCH --job-name=clipvale
#SBATCH --cpus-per-task=2
#SBATCH --requeue
#SBATCH --output=clipvale-%A_%a.log
set -u
if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=0-N $0 LIST OUTPUT_FOLDER [CLIPVALE OPTION]..." >&2
    exit 2
fi
list=$1
out=$2
shift 2
# ---- a child that the signals of this script reach (as in retry-on-4.sh) ----
# A command started with & has SIGINT and SIGQUIT ignored and its standard
# input on /dev/null; it gets them back, unless this script was started with
# SIGINT ignored itself (nohup, a background job). (env --default-signal:
# coreutils 8.31 or later; without it the command keeps them ignored.)
defaults=--default-signal=INT,QUIT
ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status 2>/dev/null)
if [ -n "$ignored" ] && [ $((0x$ignored & 2)) -ne 0 ]; then defaults=--default-signal=QUIT; fi
env "$defaults" true 2>/dev/null || defaults=
got= child= sent=
for signal in TERM INT HUP; do
    trap "got=$signal; if [ -n \"\$child\" ]; then sent=1; kill -s $signal \"\$child\" 2>/dev/null; fi" "$signal"
done
# Runs "$@" and waits for it; `status` is its exit status.
run() {
    { command exec 3<&0; } 2>/dev/null || exec 3</dev/null
    if [ -n "$defaults" ]; then env "$defaults" "$@" <&3 3<&- & else "$@" <&3 3<&- & fi
    child=$!
    exec 3<&-
    if [ -n "$got" ] && [ -z "$sent" ]; then kill -s "$got" "$child" 2>/dev/null; fi
    while :; do
        wait "$child"
        status=$?
        # a trapped signal ends the wait early, while the child still runs
        [ "$status" -gt 128 ] && [ -n "$got" ] && kill -0 "$child" 2>/dev/null || break
    done
    child=
}
# Ends this script by the signal it got, if any.
end_by_signal() {
    if [ -n "$got" ]; then
        trap - "$got"
        kill -s "$got" $$
    fi
}

clipvale=${CLIPVALE:-clipvale}
tries=${CLIPVALE_TRIES:-3}
shard=slurm
if [ -n "${CLIPVALE_SHARDS:-}" ]; then shard=${SLURM_ARRAY_TASK_ID:-}/$CLIPVALE_SHARDS; fi
attempt=1
while :; do
    run "$clipvale" --batch --shard "$shard" --files-from "$list" --output-folder "$out" \
        --make-output-folder --if-exists skip --report "$out/clipvale-report.jsonl" "$@"
    end_by_signal
    if [ "$status" -ne 4 ] || [ "$attempt" -ge "$tries" ]; then exit "$status"; fi
    attempt=$((attempt + 1))
    run sleep "${CLIPVALE_RETRY_WAIT:-60}"
    end_by_signal
done
