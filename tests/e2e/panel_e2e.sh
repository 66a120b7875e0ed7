#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The panel as a person uses it: the real RQ207Test binary in a real X server
# (Xvfb), against a freshly started rq207sim, driven with xdotool. Positions
# come from the panel's layout (panel_geometry.sh). A screenshot is checked
# for the lamp colours.
#
#   panel_e2e.sh RQ207TEST RQ207SIM [SCREENSHOT_OUT]
set -euo pipefail
tool=${1:?RQ207Test binary}
sim=${2:?rq207sim binary}
shot_out=${3:-}

me=panel_e2e
source "$(dirname "$0")/../lib/xsession.sh"
source "$(dirname "$0")/panel_geometry.sh"
require_programs "$me" xdotool import convert
# On failure, keep the last screenshot for a person to look at.
fail() {
  echo "panel_e2e: $*" >&2
  [[ -f $work/shot.png ]] && cp "$work/shot.png" /tmp/panel_e2e_failure.png && echo "screenshot: /tmp/panel_e2e_failure.png" >&2
  exit 1
}

# Waits for the program to end and checks it ended with status 0.
expect_exit_zero() {
  wait_gone "$tool_pid" || fail "still running $1"
  local status=0
  wait "$tool_pid" || status=$?
  [[ $status -eq 0 ]] || fail "exit status $status $1 (expected 0)"
}

start_xvfb
use_private_runtime_dir

# --- No card: message box, Enter dismisses it, exit status 0, no panel. ---
"$tool" >"$work/nocard.log" 2>&1 &
tool_pid=$!
pids+=($tool_pid)
wait_for xdotool search --name '^RQ207Test$' || fail "no message box without a card"
if xdotool search --name 'RQ207客户测试程序' >/dev/null 2>&1; then fail "panel shown without a card"; fi
box=$(xdotool search --name '^RQ207Test$' | head -n1)
xdotool windowfocus --sync "$box" key Return
expect_exit_zero "after the message box was dismissed"
echo "panel_e2e: no card -> message box, dismissed with Enter, exit status 0"

# --- With the simulator. ---
start_simulator "$sim" --devices 1

"$tool" >"$work/tool.log" 2>&1 &
tool_pid=$!
pids+=($tool_pid)
wait_for xdotool search --name 'RQ207客户测试程序' || fail "panel did not appear"
win=$(xdotool search --name 'RQ207客户测试程序' | head -n1)
panel_geometry "$win"
echo "panel_e2e: panel window ${WIDTH}x${HEIGHT} at $X,$Y"

# Tick bit 2 of DO channel 0 (control 1006 at 110, 75): the card's port 0 gets 0x04.
click_du 110 75 8 8
port0_latch_is_4() { [[ $(sim_state "$sim" 0 '.latch[0]') == 4 ]]; }
wait_for port0_latch_is_4 ||
  { "$sim" show 0 >&2; fail "ticking bit 2 did not write 0x04 to port 0"; }
echo "panel_e2e: ticking DO0 bit 2 wrote 0x04 to port 0"

# Loopback: the lower lamp row shows 0x04 within a tick: bit 2 red, bit 0 green.
red_bit2() { shot && [[ $(pixel "$(px 110 103 8 8)" "$(py 110 103 8 8)") == 255,0,0 ]]; }
wait_for red_bit2 || fail "lamp of bit 2 is not red: $(pixel "$(px 110 103 8 8)" "$(py 110 103 8 8)")"
[[ $(pixel "$(px 140 103 8 8)" "$(py 140 103 8 8)") == 0,255,0 ]] || fail "lamp of bit 0 is not green"
[[ $(pixel "$(px 53 128 8 8)" "$(py 53 128 8 8)") == 255,0,0 ]] || fail "high legend lamp is not red"
[[ $(pixel "$(px 137 128 8 8)" "$(py 137 128 8 8)") == 0,255,0 ]] || fail "low legend lamp is not green"
echo "panel_e2e: lower lamp row follows the loopback (bit 2 red, bit 0 green), legends red/green"

# Force input port 1 to 0x05 and pick DI channel "1": click into the list's
# text (left of its arrow, at 110, 13) and press Down, as a person would.
"$sim" set-input 0 1 0x05 >/dev/null
xdotool mousemove --sync "$(px 110 13 12 12)" "$(py 110 13 12 12)" click 1
xdotool key Down
upper_row() {
  shot &&
    [[ $(pixel "$(px 140 93 8 8)" "$(py 140 93 8 8)") == 255,0,0 ]] &&  # bit 8
    [[ $(pixel "$(px 124 93 8 8)" "$(py 124 93 8 8)") == 0,255,0 ]] &&  # bit 9
    [[ $(pixel "$(px 110 93 8 8)" "$(py 110 93 8 8)") == 255,0,0 ]] &&  # bit 10
    [[ $(pixel "$(px 110 103 8 8)" "$(py 110 103 8 8)") == 0,255,0 ]]   # bit 2: channel 0 not shown
}
wait_for upper_row || fail "DI channel 1 with input 0x05 does not light bits 8 and 10"
echo "panel_e2e: DI channel 1 = 0x05 lights bits 8 and 10 of the upper row"
if [[ -n $shot_out ]]; then
  import -window "$win" "$shot_out"
  echo "panel_e2e: screenshot of the panel in $shot_out"
fi

# Esc ends the program; the device is closed and the exit status is 0.
xdotool windowfocus --sync "$win" key Escape
expect_exit_zero "after Esc"
echo "panel_e2e: Esc ended the panel with status 0"
echo "panel_e2e: passed"
