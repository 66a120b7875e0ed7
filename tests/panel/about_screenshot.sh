#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Retakes docs/about.png: the real RQ207Test in Xvfb against rq207sim, the
# About box opened as a person does (Alt+Space, then the entry's access key
# A), the screen grabbed and cropped to the panel and the box.
#
#   about_screenshot.sh RQ207TEST RQ207SIM OUT.png
set -euo pipefail
tool=${1:?RQ207Test binary}
sim=${2:?rq207sim binary}
out=${3:?output png}

me=about_screenshot
source "$(dirname "$0")/../lib/xsession.sh"
require_programs "$me" xdotool import convert

start_xvfb
start_simulator "$sim" --devices 1
"$sim" set-input 0 0 0x35 >/dev/null

"$tool" >"$work/tool.log" 2>&1 &
tool_pid=$!
pids+=($tool_pid)
wait_for xdotool search --name 'RQ207客户测试程序' || fail "panel did not appear"
panel=$(xdotool search --name 'RQ207客户测试程序' | head -n1)
xdotool windowfocus --sync "$panel" key alt+space
menu_open() { (($(xdotool search --onlyvisible --pid "$tool_pid" | wc -l) >= 2)); }
wait_for menu_open || fail "no system menu"
xdotool key a
wait_for xdotool search --onlyvisible --name '^关于 RQ207Test$' || fail "About box did not open"
about=$(xdotool search --onlyvisible --name '^关于 RQ207Test$' | head -n1)
# The lamps behind the box are painted at the ticks: wait for the red of
# input bit 0 (0x35) on screen.
lamp_red() {
  import -window root "$work/root.png"
  eval "$(xdotool getwindowgeometry --shell "$panel")"
  [[ $(convert "$work/root.png" -format '%[fx:int(255*p{'$((X + WIDTH * 288 / 320))','$((Y + HEIGHT * 214 / 346))'}.r)]' info:) == 255 ]]
}
wait_for lamp_red || echo "about_screenshot: lamp of bit 0 not red yet" >&2
eval "$(xdotool getwindowgeometry --shell "$panel")"
px=$X py=$Y pw=$WIDTH ph=$HEIGHT
eval "$(xdotool getwindowgeometry --shell "$about")"
left=$((px < X ? px : X)); top=$((py < Y ? py : Y))
right=$((px + pw > X + WIDTH ? px + pw : X + WIDTH)); bottom=$((py + ph > Y + HEIGHT ? py + ph : Y + HEIGHT))
convert "$work/root.png" -crop "$((right - left + 8))x$((bottom - top + 8))+$((left - 4))+$((top - 4))" +repage "$out"
echo "about_screenshot: $out (panel ${pw}x${ph} at $px,$py; About ${WIDTH}x${HEIGHT} at $X,$Y)"
xdotool windowfocus --sync "$about" key Escape
