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
# Reruns: the same sbatch line again converts only what has no output yet
# (--if-exists skip). --requeue has Slurm run a task again after a node
# failure or a preemption; exit codes are not its business. A task whose
# run ends with 4 (a reason a retry may fix: disk full, folder gone, read
# error) tries again here, CLIPVALE_TRIES times in all; 1 (a retry will not
# help: not a media file...) ends the task at once, failed.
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
clipvale=${CLIPVALE:-clipvale}
tries=${CLIPVALE_TRIES:-3}
attempt=1
while :; do
    "$clipvale" --batch --shard slurm --files-from "$list" --output-folder "$out" \
        --if-exists skip --report "$out/clipvale-report.jsonl" "$@"
    status=$?
    if [ "$status" -ne 4 ] || [ "$attempt" -ge "$tries" ]; then exit "$status"; fi
    attempt=$((attempt + 1))
    sleep "${CLIPVALE_RETRY_WAIT:-60}"
done
