#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the real RQ207Test in Xvfb against rq207sim: time from start to
# the panel's window being mapped, CPU used by the idle panel (polling at
# 10 Hz) over a window of seconds, and the peak resident memory.
#
#   bench/panel_idle.sh RQ207TEST RQ207SIM [SECONDS]
set -euo pipefail
tool=${1:?RQ207Test binary}
sim=${2:?rq207sim binary}
seconds=${3:-30}

me=panel_idle
source "$(dirname "$0")/../tests/lib/xsession.sh"

start_xvfb
start_simulator "$sim"

start=$(date +%s%N)
"$tool" &
tool_pid=$!
pids+=($tool_pid)
xdotool search --sync --onlyvisible --name 'RQ207客户测试程序' >/dev/null
mapped=$(date +%s%N)
echo "start to mapped panel: $(((mapped - start) / 1000000)) ms"

# CPU time of all the program's threads in nanoseconds (schedstat's first field).
cpu_ns() { cat /proc/"$tool_pid"/task/*/schedstat | awk '{sum += $1} END {print sum}'; }
sleep 1  # let start-up work finish before the idle window
before=$(cpu_ns)
sleep "$seconds"
after=$(cpu_ns)
awk -v ns=$((after - before)) -v s="$seconds" \
  'BEGIN { printf "idle CPU over %d s: %.2f%% of one core (%.1f ms)\n", s, 100 * ns / 1e9 / s, ns / 1e6 }'
grep -E 'VmHWM' "/proc/$tool_pid/status" | awk '{print "peak resident memory: " $2 " " $3}'
