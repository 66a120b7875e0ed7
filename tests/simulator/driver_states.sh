#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# rq207sim.exe leads out of each state the driver can be in: not installed,
# installed but stopped (as after a reboot: the driver starts on demand),
# running. Each message names the command that leaves the state, and that
# command works. Ends with the driver running with 2 devices, as the test
# fixture installed it.
#   driver_states.sh RUNNER... RQ207SIM_EXE
set -euo pipefail
harness=$(cd "$(dirname "$0")/../windows" && pwd)  # expect.sh, from the Wine harness
program=${*: -1}
runner=("${@:1:$#-1}")
run() { local status=$1 pattern=$2; shift 2; bash "$harness/expect.sh" "$status" "$pattern" "${runner[@]}" "$@"; }

# Stopped, not removed: what a reboot leaves.
run 0 'SERVICE_NAME: rq207sim' sc stop rq207sim
run 1 "installed but not running \\(start it with 'rq207sim install', or remove it with 'rq207sim remove'\\)" \
  "$program" show 0
run 0 'the simulator driver runs: 2 device' "$program" install --devices 2
run 0 'plugged in' "$program" show 1
run 1 "already installed and running. run 'rq207sim remove' first" "$program" install

run 0 'stopped and removed' "$program" remove
run 1 "not installed \\(install it with 'rq207sim install'\\)" "$program" ping
run 1 'the simulator driver is not installed' "$program" remove
run 0 'the simulator driver runs: 2 device' "$program" install --devices 2
