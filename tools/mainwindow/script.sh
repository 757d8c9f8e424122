#!/bin/sh
# The tools app's repair: restarts the device monitor, so that a monitor that stopped serving the
# keys starts again with every key present. Run as root through the administrator prompt, which
# clears the environment: $1 is the install root ("" for the real root), $2 the bank code
# (default VARNO).
set -u
root="${1:-}"
bank="${2:-VARNO}"
case "$bank" in *[!A-Za-z0-9_]*|"") echo "repair: bad bank code" >&2; exit 2 ;; esac
monitor="$root/Library/Application Support/Halvinor/VARNO_DAvi_Halvinor/UlvexMonitor_$bank"
lock="$root/run/ulvex/MonitorApp_$bank.lock"

# The running monitor holds a write lock on its lock file: its process id is the lock's holder.
holder() {
    [ -f "$lock" ] || return 0
    inode=$(stat -c %i "$lock") || return 0
    while read -r _ kind _ _ pid id _; do
        [ "$kind" = "POSIX" ] || continue  # "->" marks a waiter, not the holder
        case "$id" in *:"$inode") echo "$pid"; return 0 ;; esac
    done < /proc/locks
}

pid=$(holder)
if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    n=0
    # The new monitor may start once the old one has let go of the lock (up to five seconds).
    while [ -n "$(holder)" ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
    [ -n "$(holder)" ] && kill -KILL "$pid" 2>/dev/null
fi

[ -x "$monitor" ] || { echo "repair: no monitor at $monitor" >&2; exit 1; }
ULVEX_ROOT="$root" setsid "$monitor" </dev/null >/dev/null 2>&1 &
exit 0
