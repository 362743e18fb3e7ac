#!/bin/sh
# Runs a command again while it ends with status 4, clipvale's "a retry may
# help" (disk full, output folder gone, read error), up to TRIES times in
# all, WAIT seconds apart; any other status is passed on at once.
#
#   retry-on-4.sh [-n TRIES] [-w WAIT] COMMAND [ARGUMENT]...
#
# For schedulers that retry on every failure (GNU parallel's --retries),
# or to retry inside one job instead.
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
attempt=1
while :; do
    "$@"
    status=$?
    if [ "$status" -ne 4 ] || [ "$attempt" -ge "$tries" ]; then exit "$status"; fi
    attempt=$((attempt + 1))
    sleep "$wait"
done
