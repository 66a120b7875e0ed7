#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The panel under a keyboard user with no window manager (as xvfb-run and
# kiosk set-ups run it): the real RQ207Test in Xvfb against the real
# rq207sim, typed at with xdotool. The system menu's Move (Alt+Space, M)
# moves the panel with the arrow keys; Esc puts it back, Enter keeps the
# place and closes nothing; Alt+F4 closes the About box alone, then the
# panel. The window's frame hints tell a window manager to show no minimise
# or maximise button.
#
#   panel_keyboard.sh RQ207TEST RQ207SIM
set -euo pipefail
tool=${1:?RQ207Test binary}
sim=${2:?rq207sim binary}

me=panel_keyboard
source "$(dirname "$0")/../lib/xsession.sh"
require_programs "$me" xdotool xprop

readonly step=8 # afx::kKeyboardMoveStep, the pixels one arrow key moves

start_xvfb
start_simulator "$sim" --devices 1

"$tool" >"$work/tool.log" 2>&1 &
tool_pid=$!
pids+=($tool_pid)
wait_for xdotool search --name 'RQ207客户测试程序' || fail "panel did not appear"
win=$(xdotool search --name 'RQ207客户测试程序' | head -n1)
xdotool windowfocus --sync "$win"

running() { kill -0 "$tool_pid" 2>/dev/null || fail "the panel ended $1: $(cat "$work/tool.log")"; }
position() { xdotool getwindowgeometry --shell "$win" | grep -E '^[XY]=' | tr '\n' ' '; }
at() { [[ $(position) == "X=$1 Y=$2 " ]]; }
# The program's top-level windows on the screen (with no window manager,
# the root's children): the panel, then a popup menu or the About box.
shown_windows() { xdotool search --maxdepth 1 --onlyvisible --pid "$tool_pid" 2>/dev/null | wc -l; }
menu_open() { (($(shown_windows) > 1)); }
menu_closed() { (($(shown_windows) == 1)); }
open_system_menu() {
  xdotool key alt+space
  wait_for menu_open || fail "Alt+Space opened no menu"
}

# --- What a window manager reads for the title-bar buttons. ---
# _MOTIF_WM_HINTS: flags, functions, decorations. Functions 0x08/0x10 and
# decorations 0x20/0x40 are minimise and maximise.
read -r functions decorations < <(xprop -id "$win" _MOTIF_WM_HINTS |
  sed -E 's/.*= *[^,]+, *([^,]+), *([^,]+),.*/\1 \2/')
((functions & 0x18)) && fail "the frame hints allow minimise or maximise (functions $functions)"
((decorations & 0x60)) && fail "the frame hints show minimise or maximise (decorations $decorations)"
((functions & 0x20)) || fail "the frame hints do not allow close (functions $functions)"
echo "$me: frame hints: functions $functions, decorations $decorations (no minimise, no maximise)"

eval "$(xdotool getwindowgeometry --shell "$win")" # X Y of the panel
x0=$X y0=$Y
echo "$me: panel at $x0,$y0"

# --- Alt+Space, M, arrows, Esc: moved, then back where it was. ---
open_system_menu
xdotool key m
wait_for menu_closed || fail "M did not close the menu"
xdotool key Left Left Up
wait_for at $((x0 - 2 * step)) $((y0 - step)) ||
  fail "Left Left Up moved the panel to $(position)(expected X=$((x0 - 2 * step)) Y=$((y0 - step)))"
xdotool key Escape
wait_for at "$x0" "$y0" || fail "Esc left the panel at $(position)(expected X=$x0 Y=$y0)"
running "after Esc ended a move"
echo "$me: Alt+Space, M, Left, Left, Up moved the panel by $((-2 * step)),$((-step)); Esc put it back"

# --- Alt+Space, M, arrows, Enter: moved, and the panel stays. ---
open_system_menu
xdotool key m
wait_for menu_closed || fail "M did not close the menu"
xdotool key Right Right Right Down Down
x1=$((x0 + 3 * step)) y1=$((y0 + 2 * step))
wait_for at $x1 $y1 || fail "the arrows moved the panel to $(position)(expected X=$x1 Y=$y1)"
xdotool key Return
# The keys after Enter are the panel's again: Alt+Space, Up, Enter opens
# the About box (the menu's last entry), so the Enter has been handled.
open_system_menu
xdotool key Up Return
wait_for xdotool search --onlyvisible --name '^关于 RQ207Test$' ||
  { running "after the Enter that ended the move"; fail "no About box after the move"; }
running "after the Enter that ended the move"
at $x1 $y1 || fail "the panel is at $(position) after Enter (expected X=$x1 Y=$y1)"
echo "$me: Alt+Space, M, arrows moved the panel by $((3 * step)),$((2 * step)); Enter kept it there and closed nothing"

# --- Alt+F4: the About box alone, then the panel. ---
xdotool key alt+F4
about_gone() { ! xdotool search --onlyvisible --name '^关于 RQ207Test$' >/dev/null 2>&1; }
wait_for about_gone || fail "Alt+F4 did not close the About box"
running "when Alt+F4 closed the About box"
# The panel has the keyboard again once it is the only window shown.
wait_for menu_closed || fail "the panel is not alone on the screen after the About box"
echo "$me: Alt+F4 closed the About box; the panel runs on"
xdotool windowfocus --sync "$win" key alt+F4
wait_gone "$tool_pid" || fail "Alt+F4 did not end the panel"
status=0
wait "$tool_pid" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status after Alt+F4 (expected 0)"
echo "$me: Alt+F4 ended the panel with status 0"
echo "$me: passed"
