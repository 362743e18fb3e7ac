#!/bin/sh
# Runs a command again while it ends with status 4, clipvale's "a retry may
# help" (disk full, output folder gone, read error), up to TRIES times in
# all, WAIT seconds apart; any other status is passed on at once.
#
#   retry-on-4.sh [-n TRIES] [-w WAIT] COMMAND [ARGUMENT]...
#
# For schedulers that retry on every failure (GNU parallel's --retries),
# or to retry inside one job instead.
#
# SIGTERM, SIGINT and SIGHUP sent to this script are passed to the command,
# which is waited for (clipvale removes its unfinished file); the script
# then ends by the same signal, so a scheduler sees the signal, not a status.
set -u
tries=3
wait=30
while [ $# -gt 0 ]; do
    case $1 in
    -n) tries=$2; shift 2 ;;
    -w) wait=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [-n TRIES] [-w WAIT] COMMAND [ARGUMENT]..." >&2
    exit 2
fi

# ---- a child that the signals of this script reach (as in slurm-array.sh) ----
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

attempt=1
while :; do
    run "$@"
    end_by_signal
    if [ "$status" -ne 4 ] || [ "$attempt" -ge "$tries" ]; then exit "$status"; fi
    attempt=$((attempt + 1))
    run sleep "$wait"
    end_by_signal
done
