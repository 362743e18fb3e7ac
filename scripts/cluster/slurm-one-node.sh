#!/bin/sh
# A one-node Slurm cluster on this machine, from Debian's slurm-wlm and
# munge packages, to try scripts/cluster/slurm-array.sh for real:
#
#   sudo apt-get install slurm-wlm munge
#   sudo scripts/cluster/slurm-one-node.sh LIST OUTPUT_FOLDER TASKS [CLIPVALE OPTION]...
#
# Starts munged, slurmctld and slurmd in the foreground as children of this
# script (nothing is installed as a service; the configuration and state live
# in $SLURM_TRY_DIR, default /tmp/clipvale-slurm), submits a job array of
# TASKS tasks over LIST, waits for it, shows every task's final state and
# stops the daemons again; the tasks' logs go to $SLURM_TRY_DIR/log. Ends
# with the highest exit status of the tasks (0 only when every task
# succeeded). Needs root: slurmd starts jobs as their users.
#
# This cluster keeps no accounting database, so `sacct` has nothing to say
# here; the states come from `scontrol show job` (while slurmctld runs) and
# from the plain text job completion log $SLURM_TRY_DIR/log/jobcomp.log, one
# line per task, which stays afterwards.
set -eu
if [ $# -lt 3 ]; then
    echo "usage: $0 LIST OUTPUT_FOLDER TASKS [CLIPVALE OPTION]..." >&2
    exit 2
fi
list=$(realpath "$1")
out=$(realpath "$2")
tasks=$3
shift 3
here=$(dirname "$(realpath "$0")")
dir=${SLURM_TRY_DIR:-/tmp/clipvale-slurm}
node=$(hostname -s)
cpus=$(nproc)
memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
mkdir -p "$dir/state" "$dir/spool" "$dir/munge" "$dir/log"
chown munge:munge "$dir/munge" 2>/dev/null || true

export SLURM_CONF="$dir/slurm.conf"
cat > "$SLURM_CONF" <<CONF
ClusterName=clipvale
SlurmctldHost=$node
SlurmUser=root
AuthType=auth/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.log
MinJobAge=3600
NodeName=$node CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=try Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF

key=/etc/munge/munge.key
if [ ! -s "$key" ]; then
    mkdir -p /etc/munge
    dd if=/dev/urandom of="$key" bs=1024 count=1 2>/dev/null
    chown munge:munge "$key" 2>/dev/null || true
    chmod 400 "$key"
fi

pids=""
stop() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

socket="$dir/munge/munge.socket"
munged --foreground --force --socket="$socket" --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed" &
pids="$pids $!"
# the Slurm daemons find munged through this socket
export MUNGE_SOCKET="$socket"
printf 'AuthInfo=socket=%s\n' "$socket" >> "$SLURM_CONF"
sleep 1
slurmctld -D -i &
pids="$pids $!"
slurmd -D &
pids="$pids $!"

tries=0
until sinfo -h -o %t 2>/dev/null | grep -q idle; do
    tries=$((tries + 1))
    if [ "$tries" -gt 60 ]; then
        echo "the node did not come up; the logs are in $dir/log" >&2
        sinfo -N -l >&2 || true
        exit 1
    fi
    sleep 1
done
sinfo -N -l

# sbatch --wait ends with the highest exit status of the array's tasks
status=0
job=$(sbatch --parsable --wait --array="0-$((tasks - 1))" --chdir="$dir/log" \
    --export="ALL,CLIPVALE=${CLIPVALE:-clipvale}" \
    "$here/slurm-array.sh" "$list" "$out" "$@") || status=$?
echo "job $job ended with status $status"
scontrol show job "$job" | grep -E "JobId=|JobState=|ExitCode=|NodeList=" || true
echo "job completion log ($dir/log/jobcomp.log):"
cat "$dir/log/jobcomp.log" 2>/dev/null || true
exit "$status"
