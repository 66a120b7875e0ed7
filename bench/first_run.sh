#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times a user's first run: on a minimal Debian 12 root (debootstrap
# minbase, nothing installed beyond it), a clone of the committed tree, then
# `scripts/run.sh` (set-up, build, simulator, panel) until the panel's window
# is on the screen of an Xvfb of this machine. The figure includes apt's
# downloads from Debian's mirror, as a user's has.
#
#   bench/first_run.sh [CACHE_DIR]
#
# Needs root and Debian's mirror. The minbase root is kept in CACHE_DIR
# (default build/debian-root, made once with debootstrap); each run works on
# a throw-away overlay of it with an empty package cache. The whole log is in
# build/first-run.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
cache=$(realpath -m "${1:-build/debian-root}")
me=first_run
source scripts/lib/require.sh
source scripts/lib/debian-root.sh
require_programs "$me" debootstrap git chroot mount Xvfb xdotool
[[ $(id -u) -eq 0 ]] || { echo "$me: run as root (debootstrap, mount and chroot need it)" >&2; exit 2; }

log=$source_dir/build/first-run.log
mkdir -p "$(dirname "$log")"
scratch=$(mktemp -d /var/tmp/rq207-first-run.XXXXXX)
root=$scratch/root
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  debian_root_remove "$root"
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT

debian_root_make "$cache" "$root"
git clone -q --no-hardlinks "$source_dir" "$root/root/rq207"
commit=$(git -C "$source_dir" rev-parse --short HEAD)

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 3>"$scratch/display" &
pids+=($!)
for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$scratch/display")

echo "$me: scripts/run.sh on commit $commit in a fresh minbase root, $(nproc) cores"
started=$EPOCHREALTIME
# Each line of the log with the seconds since the start, to split the figure
# into set-up (apt) and build.
stamp() {
  local line tenths
  while IFS= read -r line; do
    tenths=$(((${EPOCHREALTIME/./} - ${started/./}) / 100000))
    printf '%4d.%d %s\n' $((tenths / 10)) $((tenths % 10)) "$line"
  done
}
debian_root_run "$root" bash -c 'cd /root/rq207 && exec bash scripts/run.sh' > >(stamp >"$log") 2>&1 &
run_pid=$!
pids+=($run_pid)
shown=
while kill -0 "$run_pid" 2>/dev/null; do
  if xdotool search --name 'RQ207客户测试程序' >/dev/null 2>&1; then
    shown=$EPOCHREALTIME
    break
  fi
  sleep 0.2
done
[[ -n $shown ]] || { tail -n 20 "$log" >&2; echo "$me: scripts/run.sh ended without showing the panel" >&2; exit 1; }
awk -v me="$me" -v a="$shown" -v b="$started" 'BEGIN {printf "%s: panel on screen %.0f s after scripts/run.sh started\n", me, a - b}'
grep -E '^ *[0-9.]+ (Need to get|After this operation)' "$log" | sed -E "s/^ *[0-9.]+ /$me: apt: /" || true
# The set-up ends with apt's last line; what follows is CMake and the build.
set_up=$(grep -E '^ *[0-9.]+ (Setting up|Processing triggers) ' "$log" | tail -n1 | awk '{print $1}')
[[ -z $set_up ]] || echo "$me: set-up (apt-get update and install) done after $set_up s; the rest is configuring, building and starting"
# Esc closes the panel; run.sh then stops the simulator and ends.
xdotool search --name 'RQ207客户测试程序' | head -n1 | xargs -I{} xdotool windowfocus --sync {} key Escape
wait "$run_pid" || true
