#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The panel rides out a hiccup of its card: the real RQ207Test in Xvfb
# against the real rq207sim, which either holds a reply back past the
# library's 3 s bound (`delay 0 4000` until the read has failed, then
# `delay 0 0`) or is restarted while the panel runs. Afterwards the lamps must follow the card
# again within a second (a bounded wait for the lamp colours) and a click on
# a DO box must reach the card's latch: the panel's handle connects again by
# itself.
#
#   panel_recovers.sh RQ207TEST RQ207SIM
set -euo pipefail
tool=${1:?RQ207Test binary}
sim=${2:?rq207sim binary}

me=panel_recovers
source "$(dirname "$0")/../lib/xsession.sh"
source "$(dirname "$0")/panel_geometry.sh"
require_programs "$me" xdotool import convert

# Polls a command for up to about `seconds`.
wait_within() {
  local seconds=$1
  shift
  local end=$(($(date +%s%N) + seconds * 1000000000))
  while (($(date +%s%N) < end)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.02; done
  "$@" >/dev/null 2>&1
}

# The lower lamp row (DI channel 0) shows `value`'s bits 0 and 2.
lamps_show() {
  local bit0=0,255,0 bit2=0,255,0
  (($1 & 1)) && bit0=255,0,0
  (($1 & 4)) && bit2=255,0,0
  shot &&
    [[ $(pixel "$(px 140 103 8 8)" "$(py 140 103 8 8)") == "$bit0" ]] &&
    [[ $(pixel "$(px 110 103 8 8)" "$(py 110 103 8 8)") == "$bit2" ]]
}

start_xvfb

for hiccup in delayed restarted; do
  start_simulator "$sim" --devices 1
  sim_pid=${pids[-1]}

  "$tool" >"$work/tool.log" 2>&1 &
  tool_pid=$!
  pids+=($tool_pid)
  wait_for xdotool search --name 'RQ207客户测试程序' ||
    { cat "$work/tool.log" >&2; fail "$hiccup: panel did not appear"; }
  win=$(xdotool search --name 'RQ207客户测试程序' | head -n1)
  panel_geometry "$win"
  "$sim" set-input 0 0 0x01 >/dev/null
  wait_for lamps_show 1 || fail "$hiccup: the lamps do not show input 0x01 to begin with"

  case $hiccup in
    delayed)
      # Lifting a delay releases the replies it holds, so it stays until
      # the held read has run past its 3 s bound and failed.
      "$sim" delay 0 4000 >/dev/null
      sleep 3.3
      "$sim" delay 0 0 >/dev/null
      ;;
    restarted)
      kill "$sim_pid"
      wait "$sim_pid" 2>/dev/null || true
      sleep 0.3 # a few ticks find the card gone
      start_simulator "$sim" --devices 1
      sim_pid=${pids[-1]}
      ;;
  esac

  "$sim" set-input 0 0 0x04 >/dev/null
  wait_within 1 lamps_show 4 ||
    { "$sim" show 0 >&2; fail "$hiccup: the lamps do not follow input 0x04 within a second"; }
  echo "$me: card $hiccup: the lamps follow the card again"

  # Tick bit 0 of DO channel 0 (control at 140, 75): the card's latch gets 0x01.
  click_du 140 75 8 8
  latch_is_1() { [[ $(sim_state "$sim" 0 '.latch[0]') == 1 ]]; }
  wait_for latch_is_1 || { "$sim" show 0 >&2; fail "$hiccup: a DO click did not reach the card"; }
  [[ $(sim_state "$sim" 0 .connections) == 1 ]] || fail "$hiccup: the panel holds more than one connection"
  echo "$me: card $hiccup: a DO click reaches the card's latch"

  xdotool windowfocus --sync "$win" key Escape
  wait_gone "$tool_pid" || fail "$hiccup: the panel did not close on Escape"
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
done
echo "$me: passed"
