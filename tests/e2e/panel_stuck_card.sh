#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The panel with a card that stops answering: the real RQ207Test in Xvfb
# against the real rq207sim, which is then stopped (SIGSTOP) or told to hold
# its replies back for a minute. The panel reads the card in its tick, on
# the UI thread, so a read that waited for ever would freeze the window;
# each read is bounded (3 s, docs/device-protocol.md), so Escape must close
# the panel within one bound plus one tick. Checked with a deadline of
# twice that; the time it took is printed.
#
#   panel_stuck_card.sh RQ207TEST RQ207SIM
set -euo pipefail
tool=${1:?RQ207Test binary}
sim=${2:?rq207sim binary}

me=panel_stuck_card
source "$(dirname "$0")/../lib/xsession.sh"
require_programs "$me" xdotool
# A stopped simulator ignores the SIGTERM of the cleanup until it continues.
sim_pid=
trap '[[ -n $sim_pid ]] && kill -CONT "$sim_pid" 2>/dev/null; cleanup' EXIT

readonly deadline_ms=6200 # 2 x (3 s bound + 100 ms tick)

start_xvfb

for stall in stopped delayed; do
  start_simulator "$sim" --devices 1
  sim_pid=${pids[-1]}

  "$tool" >"$work/tool.log" 2>&1 &
  tool_pid=$!
  pids+=($tool_pid)
  wait_for xdotool search --name 'RQ207客户测试程序' || fail "$stall: panel did not appear"
  win=$(xdotool search --name 'RQ207客户测试程序' | head -n1)
  xdotool windowfocus --sync "$win"

  case $stall in
    stopped) kill -STOP "$sim_pid" ;;
    delayed) "$sim" delay 0 60000 >/dev/null ;;
  esac
  sleep 0.5 # a tick's read is waiting for the card now

  start=$(date +%s%N)
  xdotool key --window "$win" Escape
  gone=0
  while (($(date +%s%N) - start < deadline_ms * 1000000)); do
    if ! kill -0 "$tool_pid" 2>/dev/null; then
      gone=1
      break
    fi
    sleep 0.02
  done
  took_ms=$((($(date +%s%N) - start) / 1000000))
  [[ $gone == 1 ]] || fail "$stall: the panel was still open ${took_ms} ms after Escape"
  status=0
  wait "$tool_pid" || status=$?
  [[ $status -eq 0 ]] || fail "$stall: exit status $status after Escape (expected 0)"
  echo "$me: card $stall: Escape closed the panel after ${took_ms} ms"

  kill -CONT "$sim_pid"
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
done
echo "$me: passed"
