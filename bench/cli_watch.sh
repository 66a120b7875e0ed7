#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the rq207 tool against rq207sim:
#   1. CPU per poll of `rq207 watch` polling as fast as it can (--interval 1),
#      with the polls counted from the simulator's request trace;
#   2. the idle CPU of `rq207 watch --interval 10` over a window of seconds
#      (default 30), beside the simulator's CPU for the same polls;
#   3. `rq207 get` end to end (process start to exit) beside `rq207sim ping`.
#
#   bench/cli_watch.sh RQ207 RQ207SIM [SECONDS] [RUNS]
set -euo pipefail
cli=${1:?rq207 binary}
sim=${2:?rq207sim binary}
seconds=${3:-30}
runs=${4:-200}

me=cli_watch
source "$(dirname "$0")/../tests/lib/xsession.sh"

start_simulator "$sim"
sim_pid=${pids[-1]}

# CPU time of all of a process's threads in nanoseconds (schedstat's first field).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{sum += $1} END {print sum}'; }

# Read requests the simulator has served since the trace started.
"$sim" trace 0 >"$work/trace" 2>/dev/null &
pids+=($!)
wait_for grep -q . "$work/trace" || true  # the trace starts empty; give it a moment
sleep 0.2
reads() { grep -c '^read port' "$work/trace" || true; }

# measure_watch INTERVAL SECONDS: prints "polls tool_ns sim_ns".
measure_watch() {
  "$cli" watch 0 --interval "$1" >/dev/null &
  local watch_pid=$!
  pids+=($watch_pid)
  sleep 1  # start-up and the first poll are not part of the window
  local tool_before sim_before reads_before
  tool_before=$(cpu_ns "$watch_pid")
  sim_before=$(cpu_ns "$sim_pid")
  reads_before=$(reads)
  sleep "$2"
  local tool_after sim_after reads_after
  tool_after=$(cpu_ns "$watch_pid")
  sim_after=$(cpu_ns "$sim_pid")
  reads_after=$(reads)
  kill -INT "$watch_pid"
  wait "$watch_pid" || true
  echo "$((reads_after - reads_before)) $((tool_after - tool_before)) $((sim_after - sim_before))"
}

read -r polls tool_ns sim_ns < <(measure_watch 1 5)
awk -v p="$polls" -v t="$tool_ns" -v s="$sim_ns" 'BEGIN {
  printf "watch --interval 1 for 5 s: %d polls, %.1f us CPU per poll in rq207 (%.1f us in rq207sim)\n",
    p, t / p / 1000, s / p / 1000 }'

read -r polls tool_ns sim_ns < <(measure_watch 10 "$seconds")
awk -v p="$polls" -v t="$tool_ns" -v s="$sim_ns" -v secs="$seconds" 'BEGIN {
  printf "watch --interval 10 over %d s: %d polls (%.1f/s), idle CPU %.2f%% of one core (%.1f ms; %.1f us per poll); rq207sim %.2f%%\n",
    secs, p, p / secs, 100 * t / 1e9 / secs, t / 1e6, t / p / 1000, 100 * s / 1e9 / secs }'

# median_ms COMMAND...: median wall time of RUNS runs in milliseconds.
median_ms() {
  local i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
  done | sort -n | awk '{v[NR] = $1} END {printf "%.2f", v[int((NR + 1) / 2)] / 1e6}'
}
get_ms=$(median_ms "$cli" get 0)
ping_ms=$(median_ms "$sim" ping)
echo "end to end, median of $runs runs: rq207 get 0 ${get_ms} ms, rq207sim ping ${ping_ms} ms"
