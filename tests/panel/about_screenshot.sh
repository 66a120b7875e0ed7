#!/usr/bin/env bash
# Retakes docs/about.png: the real RQ207Test in Xvfb against rq207sim, the
# About box opened as a person does (Alt+Space, then the entry's access key
# A), the screen grabbed and cropped to the panel and the box.
#
#   about_screenshot.sh RQ207TEST RQ207SIM OUT.png
set -euo pipefail
tool=${1:?RQ207Test binary}
sim=${2:?rq207sim binary}
out=${3:?output png}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "about_screenshot: $*" >&2; exit 1; }
wait_for() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 3>"$work/display" &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$sim" --devices 1 >"$work/sim.log" 2>&1 &
pids+=($!)
wait_for "$sim" ping || fail "rq207sim did not come up"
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
