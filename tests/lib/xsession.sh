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
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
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

# A private X server on the display it picks; exports DISPLAY.
start_xvfb() {
  require_programs "$me" Xvfb
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 3>"$work/display" &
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
