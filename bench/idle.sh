#!/usr/bin/env bash
# Memory and idle CPU of a desktop program and all its processes:
#   bench/idle.sh [--idle SECONDS] [--cpu SECONDS] -- COMMAND [ARGS...]
# Starts the command under Xvfb inside the private test session (its own HOME,
# D-Bus and keyring), waits --idle seconds (60), prints the PSS of every process
# of the program's tree and their sum, then the CPU time (user + system) the
# tree used over the next --cpu seconds (600).
set -euo pipefail
idle=60 cpu=600
while [ $# -gt 0 ]; do
  case $1 in
    --idle) idle=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--idle S] [--cpu S] -- command..." >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--idle S] [--cpu S] -- command..." >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)

measure() {
  "$@" >/dev/null 2>&1 &
  local top=$!
  tree() { # the pid and all its descendants
    local p=$1
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
  }
  ticks() { # user + system clock ticks of the tree
    local sum=0
    for p in $(tree "$top"); do
      read -r -a f </proc/"$p"/stat 2>/dev/null || continue
      # Fields after the command name, which may hold spaces: 14 utime, 15 stime.
      local rest=${f[*]}
      rest=${rest##*) }
      read -r -a g <<<"$rest"
      sum=$((sum + g[11] + g[12]))
    done
    echo "$sum"
  }
  sleep "$idle"
  local total=0
  for p in $(tree "$top"); do
    local pss
    pss=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    printf '  pid %-7s %-28s %8s kB PSS\n' "$p" "$(tr '\0' ' ' </proc/"$p"/cmdline | cut -c1-28)" "$pss"
    total=$((total + ${pss:-0}))
  done
  echo "processes: $(tree "$top" | wc -l)  PSS total: $total kB"
  local hz t0 t1
  hz=$(getconf CLK_TCK)
  t0=$(ticks)
  sleep "$cpu"
  t1=$(ticks)
  echo "CPU over ${cpu} s idle: $(( (t1 - t0) * 1000 / hz )) ms"
  kill "$top" 2>/dev/null || true
  wait "$top" 2>/dev/null || true
}
if [ "${VEDE_IDLE_INSIDE:-}" = 1 ]; then
  measure "$@"
else
  VEDE_IDLE_INSIDE=1 exec "$root/scripts/private-session.sh" \
    xvfb-run -a -s "-screen 0 1280x800x24" "$0" --idle "$idle" --cpu "$cpu" -- "$@"
fi
