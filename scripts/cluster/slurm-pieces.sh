#!/bin/sh
# One film (or a list of them) over many machines: a Slurm job array whose
# tasks encode the pieces of each listed file, then one job that joins them.
#
#   scripts/cluster/slurm-pieces.sh N LIST OUTPUT_FOLDER PIECES_FOLDER [CLIPVALE OPTION]...
#
# submits both: an array of N piece tasks (task K encodes the pieces whose
# index is K modulo N of every file in LIST, --piece K/N) and a join job
# that starts only when every task has ended well (--dependency=afterok).
# LIST, OUTPUT_FOLDER and PIECES_FOLDER must be on a file system all nodes
# share; the first task to reach a file writes its plan of pieces into
# PIECES_FOLDER and the others read it, so all agree on the pieces. Options
# after the folders go to every clipvale run (--format, --threads, ...).
#
# A piece task that ends with 4 (a retry may help) tries again,
# CLIPVALE_TRIES times in all (retry-on-4.sh); so does the join, which ends
# with 4 and "pieces missing" while a piece is not there. A rerun of the
# same line encodes only the pieces that are missing: verified pieces stay
# in PIECES_FOLDER until their file is joined (or, left by a run that
# died, until untouched for --stale-after minutes).
#
# Inside Slurm the script runs itself as the array task (`piece`) and as the
# join (`join`).
#
#SBATCH --job-name=clipvale-pieces
#SBATCH --cpus-per-task=1
#SBATCH --requeue
#SBATCH --output=clipvale-pieces-%A_%a.log
set -u
here=$(dirname "$0")
clipvale=${CLIPVALE:-clipvale}
tries=${CLIPVALE_TRIES:-3}
retry=${CLIPVALE_RETRY:-$here/retry-on-4.sh}
case ${1:-} in
piece)
    shift
    list=$1 out=$2 pieces=$3
    shift 3
    exec "$retry" -n "$tries" -w "${CLIPVALE_RETRY_WAIT:-60}" "$clipvale" --batch \
        --piece "${SLURM_ARRAY_TASK_ID}/${CLIPVALE_PIECE_TASKS:-$SLURM_ARRAY_TASK_COUNT}" \
        --pieces-folder "$pieces" --files-from "$list" --output-folder "$out" --make-output-folder "$@"
    ;;
join)
    shift
    list=$1 out=$2 pieces=$3
    shift 3
    exec "$retry" -n "$tries" -w "${CLIPVALE_RETRY_WAIT:-60}" "$clipvale" --batch --join \
        --pieces-folder "$pieces" --files-from "$list" --output-folder "$out" --make-output-folder \
        --if-exists skip --report "$out/clipvale-report.jsonl" "$@"
    ;;
esac
if [ $# -lt 4 ]; then
    echo "usage: $0 N LIST OUTPUT_FOLDER PIECES_FOLDER [CLIPVALE OPTION]..." >&2
    exit 2
fi
tasks=$1
shift
mkdir -p "$3" || exit 2
array=$(sbatch --parsable --array=0-$((tasks - 1)) --export=ALL,CLIPVALE_PIECE_TASKS="$tasks" "$0" piece "$@") || exit 4
array=${array%%;*}
sbatch --parsable --dependency=afterok:"$array" --job-name=clipvale-join --cpus-per-task=2 "$0" join "$@" || exit 4
