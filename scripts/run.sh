#!/usr/bin/env bash
# Sets up the machine, builds, starts the card simulator on a private runtime
# directory, runs the example program against device 0, and stops the
# simulator again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target rq207sim rq207_example

runtime=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime

build/default/simulator/rq207sim --devices 1 &
sim_pid=$!
for _ in $(seq 100); do
  build/default/simulator/rq207sim ping >/dev/null 2>&1 && break
  sleep 0.05
done
build/default/simulator/rq207sim ping >/dev/null

build/default/examples/rq207_example
