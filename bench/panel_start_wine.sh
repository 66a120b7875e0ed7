#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start to first painted panel: the time from starting RQ207Test.exe under
# wine64 (through the tests' wine-run.sh, with its wineserver already
# running) to its lamps being on the screen, over several runs in one Xvfb,
# against the simulator driver. Two cases: Wine's virtual desktop still up
# from the previous run (runs back to back), and closed again (explorer.exe
# ends a few seconds after the desktop's last program), so that each start
# also brings the desktop up. With a Linux RQ207Test and rq207sim it
# measures the Linux panel the same way, for comparison.
#
#   bench/panel_start_wine.sh WINE_RUN PREFIX RQ207TEST.EXE RQ207SIM.EXE [RUNS [RQ207TEST RQ207SIM]]
#
# e.g. after building both presets:
#   bash bench/panel_start_wine.sh tests/windows/wine-run.sh build/windows-x86_64/wine \
#     build/windows-x86_64/RQ207Test/RQ207Test.exe build/windows-x86_64/simulator/windows/rq207sim.exe \
#     10 build/default/RQ207Test/RQ207Test build/default/simulator/linux/rq207sim
#
# Each run starts after the previous panel has ended and its lamps have left
# the screen; a first run of each case, not counted, warms the server and
# the file cache. The screen is polled about every 6.5 ms
# (bench/lamps_on_screen.c), which bounds the error of each figure.
set -euo pipefail
wine_run=${1:?wine-run.sh}
prefix=${2:?Wine prefix}
tool=${3:?RQ207Test.exe}
sim=${4:?rq207sim.exe}
runs=${5:-10}
linux_tool=${6:-}
linux_sim=${7:-}

me=panel_start_wine
here=$(dirname "$0")
source "$here/../tests/lib/xsession.sh"
wine_desktop_prefix=$prefix

watcher=$work/lamps_on_screen
cc -O2 -o "$watcher" "$here/lamps_on_screen.c" -lX11 -lXext || fail "cannot build the screen watcher (cc, libx11-dev, libxext-dev)"

panel_title='RQ207客户测试程序'
simctl() { "$wine_run" "$prefix" "$sim" "$@"; }

lamps_gone() { ! "$watcher" check; }
# Wine's virtual desktop window is gone from the screen: explorer.exe ended.
desktop_closed() { lamps_gone && ! xdotool search --name ' - Wine desktop$' >/dev/null 2>&1; }

# measure NAME SETTLED COMMAND...: RUNS + 1 starts of the panel, each once
# SETTLED (a command) holds and closed with Esc; prints the median, the
# spread and every figure in milliseconds.
measure() {
  local name=$1 settled=$2
  shift 2
  local figures=() run start shown pid win
  for run in $(seq 0 "$runs"); do
    wait_for "$settled" || fail "$name: not settled ($settled) before run $run"
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 &
    pid=$!
    pids+=("$pid")
    shown=$("$watcher" wait 30) || fail "$name: no lamps on the screen within 30 s (run $run)"
    if ((run == 0)); then
      echo "$name: first run, not counted: $(((shown - start) / 1000000)) ms"
    else
      figures+=($(((shown - start) / 1000000)))
    fi
    win=$(xdotool search --onlyvisible --name "^$panel_title\$" | head -n1)
    xdotool windowfocus --sync "$win" key Escape
    wait_gone "$pid" || fail "$name: the panel did not end after Esc"
    wait "$pid" || true
  done
  printf '%s\n' "${figures[@]}" | sort -n | awk -v name="$name" '
    { v[NR] = $1 }
    END {
      median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s: start to lamps on screen, %d runs: median %.0f ms, min %d, max %d, quartiles %d..%d ms\n",
        name, NR, median, v[1], v[NR], v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)]
    }'
  echo "$name: each run (ms): ${figures[*]}"
}

start_xvfb

# The driver as the tests install it, unless it runs already.
installed_here=0
if ! simctl ping >/dev/null 2>&1; then
  simctl install --devices 2 >/dev/null || fail "cannot install the simulator driver"
  installed_here=1
fi
finish() {
  ((installed_here)) && simctl remove >/dev/null 2>&1
  cleanup
}
trap finish EXIT
measure "wine64, desktop up" lamps_gone "$wine_run" "$prefix" "$tool"
measure "wine64, desktop closed" desktop_closed "$wine_run" "$prefix" "$tool"

if [[ -n $linux_tool ]]; then
  start_simulator "$linux_sim"
  measure "Linux (Qt)" lamps_gone "$linux_tool"
fi
