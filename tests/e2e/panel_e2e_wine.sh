#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows panel as a person uses it: the real RQ207Test.exe under wine64
# in a private Xvfb (Wine's virtual desktop of the prefix), against the
# installed simulator driver, driven with xdotool and checked on the screen's
# pixels, as panel_e2e.sh does on Linux.
#
#   panel_e2e_wine.sh WINE_RUN PREFIX RQ207TEST.EXE RQ207SIM.EXE [SCREENSHOT_OUT]
#
# WINE_RUN PREFIX is the build's emulator (tests/windows/wine-run.sh and its
# prefix). The driver must be installed with device 0; the no-device case
# removes it and installs it again (--devices 2, as the tests' fixture does).
set -euo pipefail
wine_run=${1:?wine-run.sh}
prefix=${2:?Wine prefix}
tool=${3:?RQ207Test.exe}
sim=${4:?rq207sim.exe}
shot_out=${5:-}

me=panel_e2e_wine
source "$(dirname "$0")/../lib/xsession.sh"
wine_desktop_prefix=$prefix
require_programs "$me" xdotool xwininfo import convert
fail() {
  echo "$me: $*" >&2
  [[ -f $work/shot.png ]] && cp "$work/shot.png" /tmp/panel_e2e_wine_failure.png &&
    echo "screenshot: /tmp/panel_e2e_wine_failure.png" >&2
  exit 1
}

about_title='关于 RQ207Test'
box_title='RQ207Test'  # the message box: the program's name

wine() { "$wine_run" "$prefix" "$@"; }
simctl() { wine "$sim" "$@"; }
start_tool() {
  wine "$tool" >"$work/tool.log" 2>&1 &
  tool_pid=$!
  pids+=("$tool_pid")
}
source "$(dirname "$0")/wine_panel.sh"

start_xvfb

# --- No device: the driver removed. The message box, Enter, status 0, and
# the panel never shown. The driver is installed again whatever happens.
reinstall() { simctl install --devices 2 >/dev/null 2>&1 || true; }
simctl remove >/dev/null || fail "could not remove the simulator driver (is it installed?)"
trap 'reinstall; cleanup' EXIT
start_tool
wait_for xdotool search --onlyvisible --name "^$box_title\$" || fail "no message box without a device"
if xdotool search --onlyvisible --name "$panel_title" >/dev/null 2>&1; then fail "panel shown without a device"; fi
box=$(xdotool search --onlyvisible --name "^$box_title\$" | head -n1)
xdotool windowfocus --sync "$box" key Return
expect_exit_zero "after the message box was dismissed"
echo "$me: no device -> message box, dismissed with Enter, exit status 0, no panel"
simctl install --devices 2 >/dev/null || fail "could not install the driver again"
trap cleanup EXIT

# --- With device 0: its inputs follow its outputs (loopback).
simctl release-input 0 0 >/dev/null
simctl release-input 0 1 >/dev/null
start_tool
wait_for_panel || fail "panel did not appear"
activate_panel || fail "the panel did not become the active window: caption $(pixel $((X + WIDTH * 3 / 4)) $((Y + 4)))"
echo "$me: panel window ${WIDTH}x${HEIGHT} at $X,$Y, client origin $client_x,$client_y, $scale_x x $scale_y pixels per dialog unit"

# Tick bit 2 of DO channel 0 (control 1006 at 110, 75): the card's port 0 gets 0x04.
click_du 110 75 8 8
port0_latch_is_4() { [[ $(port_latch 0 0) == 0x04 ]]; }
wait_for port0_latch_is_4 || { simctl show 0 >&2; fail "ticking bit 2 did not write 0x04 to port 0"; }
echo "$me: ticking DO0 bit 2 wrote 0x04 to port 0"

# Loopback: the lower lamp row shows 0x04 within a tick: bit 2 red, bit 0 green.
lower_row() {
  shot && [[ $(lamp 110 103) == "$red" && $(lamp 140 103) == "$green" ]]
}
wait_for lower_row || fail "lamps of bits 2/0 are $(lamp 110 103)/$(lamp 140 103), not red/green"
[[ $(lamp 53 128) == "$red" ]] || fail "high legend lamp is not red"
[[ $(lamp 137 128) == "$green" ]] || fail "low legend lamp is not green"
echo "$me: lower lamp row follows the loopback (bit 2 red, bit 0 green), legends red/green"

# Force input port 1 to 0x05 and pick DI channel "1": click into the list's
# text (left of its arrow, at 110, 13) and press Down, as a person would.
simctl set-input 0 1 0x05 >/dev/null
click_du 110 13 12 12
xdotool key Down
upper_row() {
  shot &&
    [[ $(lamp 140 93) == "$red" ]] &&   # bit 8
    [[ $(lamp 124 93) == "$green" ]] && # bit 9
    [[ $(lamp 110 93) == "$red" ]] &&   # bit 10
    [[ $(lamp 110 103) == "$green" ]]   # bit 2: channel 0 not shown
}
wait_for upper_row || fail "DI channel 1 with input 0x05 does not light bits 8 and 10"
echo "$me: DI channel 1 = 0x05 lights bits 8 and 10 of the upper row"
if [[ -n $shot_out ]]; then
  import -window "$win" "$shot_out"
  echo "$me: screenshot of the panel in $shot_out"
fi

# The About box from the system menu: Alt+Space, then Up to its last entry
# and Enter. (Wine's system menus also hold "About Wine", so the entry's
# access key A is not unique there and would only select.) Esc closes the
# box and the panel goes on.
xdotool windowfocus --sync "$win" key alt+space
wait_for system_menu_open || fail "Alt+Space opened no system menu"
xdotool key Up Return
wait_for xdotool search --onlyvisible --name "^$about_title\$" || fail "the About box did not open"
about=$(xdotool search --onlyvisible --name "^$about_title\$" | head -n1)
xdotool windowfocus --sync "$about" key Escape
about_closed() { ! xdotool search --onlyvisible --name "^$about_title\$"; }
wait_for about_closed || fail "Esc did not close the About box"
echo "$me: the system menu's About entry opened the About box, Esc closed it"

# Esc ends the program with status 0.
xdotool windowfocus --sync "$win" key Escape
expect_exit_zero "after Esc"
simctl release-input 0 1 >/dev/null
echo "$me: Esc ended the panel with status 0"
echo "$me: passed"
