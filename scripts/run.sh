#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up the machine and builds, starts the card simulator (loopback
# wiring) on a private runtime directory, and opens the RQ207Test panel on
# device 0. The simulator stops when the panel closes. It installs and builds
# only what that needs (`scripts/setup.sh run`, the run preset in build/run):
# none of the tests' packages, no test or benchmark.
#
#   scripts/run.sh            the simulator and the test panel
#   scripts/run.sh example    the simulator and the C example program instead
#
# Without a display there is no panel: the card is checked from the command
# line instead (rq207 info, rq207 selftest), and the script ends with the
# self-test's exit status.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-panel}
case $what in
  panel) target=RQ207Test ;;
  example) target=rq207_example ;;
  *) echo "usage: scripts/run.sh [panel|example]" >&2; exit 2 ;;
esac

headless=false
if [[ $what == panel && -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  headless=true
  target=rq207
fi

# Set-up first, so that everything suggested below (xvfb-run included) is installed.
bash scripts/setup.sh run
cmake --preset run >/dev/null
cmake --build --preset run -j "$(nproc)" --target rq207sim "$target" >/dev/null

build=build/run
sim=$build/simulator/linux/rq207sim
runtime=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; fi
  rm -rf "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime

"$sim" --devices 1 &
sim_pid=$!
"$sim" ping --wait 10 >/dev/null

if $headless; then
  echo "run.sh: the panel needs a display (open it in a virtual X server: xvfb-run -a scripts/run.sh); checking the card with rq207 instead:"
  cli=$build/tools/rq207/rq207
  "$cli" info
  status=0
  "$cli" selftest || status=$?
  exit "$status"
elif [[ $what == panel ]]; then
  echo "run.sh: panel open; in another terminal: XDG_RUNTIME_DIR=$runtime $sim set-input 0 1 0x05"
  "$build/RQ207Test/RQ207Test"
else
  "$build/examples/rq207_example"
fi
