# SPDX-License-Identifier: MIT
# Sourced by the scripts that run the real programs (install checks,
# end-to-end tests, screenshots, measurements). Gives them a scratch
# directory $work, removed on exit together with every process listed in
# $pids, a bounded poll, a private Xvfb and a private rq207sim. Set $me (the
# name used in messages) before sourcing.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/require.sh"
require_programs "$me" jq

work=$(mktemp -d)
pids=()
wine_desktop_prefix=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -z $wine_desktop_prefix ]] || wine_desktop_gone "$wine_desktop_prefix"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$me: $*" >&2
  exit 1
}

# Polls a command for up to ~10 s.
wait_for() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

# Waits up to ~10 s for process $1 to end.
wait_gone() {
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  return 1
}

# wine_desktop_gone PREFIX: waits up to ~10 s for the virtual desktop of
# the Wine prefix (its explorer.exe) to end, and ends it after that. Wine
# keeps one desktop per prefix, on the display of the program that made it;
# it closes when that display goes, but not at once. A program started on
# the next test's display while it is still closing is given the old
# desktop's X window, on a display that no longer exists, and dies on its
# first window (BadWindow in X_CreateWindow).
wine_desktop_gone() {
  local prefix pid desktops
  prefix=$(realpath -m "$1")  # as wine-run.sh exports it
  for _ in $(seq 200); do
    desktops=()
    for pid in $(pgrep -f 'explorer\.exe' || true); do
      tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$prefix" && desktops+=("$pid")
    done
    [[ ${#desktops[@]} -eq 0 ]] && return 0
    sleep 0.05
  done
  echo "$me: the Wine desktop of $prefix outlived its display by 10 s; ending it" >&2
  kill -KILL "${desktops[@]}" 2>/dev/null || true
}

# A private X server on the display it picks; exports DISPLAY. A script
# that shows Windows programs under Wine sets wine_desktop_prefix to their
# prefix, so that its exit waits for the prefix's desktop to close with the
# display (wine_desktop_gone).
#
# -noreset: by default an X server resets when its last client leaves, and a
# client that connects meanwhile is refused ("could not connect to display").
# The scripts here start and end short clients (xdotool, import) all the time,
# and a panel started just as one of them ended failed to open that way.
start_xvfb() {
  require_programs "$me" Xvfb
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 3>"$work/display" &
  pids+=($!)
  wait_for test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$work/display")
  export QT_QPA_PLATFORM=xcb
}

# A private runtime directory: devices and the control socket live there.
use_private_runtime_dir() {
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# sim_state RQ207SIM DEV FILTER: one field of `rq207sim show DEV --json`,
# picked by a jq filter: `sim_state "$sim" 0 '.latch[0]'` prints the latch of
# port 0 in decimal, `sim_state "$sim" 0 .connections` the open connections.
sim_state() {
  "$1" show "$2" --json | jq -r "$3"
}

# start_simulator RQ207SIM [ARGS...]: serves on the private runtime
# directory and returns once it answers.
start_simulator() {
  local sim=$1
  shift
  use_private_runtime_dir
  "$sim" "$@" >"$work/sim.log" 2>&1 &
  pids+=($!)
  "$sim" ping --wait 10 >/dev/null || fail "rq207sim did not come up: $(cat "$work/sim.log")"
}
