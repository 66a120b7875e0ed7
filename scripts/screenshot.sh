#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Retakes the README's pictures under Xvfb with the real programs:
#   linux:   docs/panel.png from the end-to-end run against rq207sim (DO 0x4,
#            DI channel 1 = 0x500) and docs/about.png (the About box opened
#            from the system menu);
#   windows: docs/windows-panel.png from the end-to-end run of RQ207Test.exe
#            under wine64 against the simulator driver (the same state).
#
#   screenshot.sh [linux|windows]    (no argument: both)
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
case $which in linux | windows | all) ;; *)
  echo "usage: screenshot.sh [linux|windows]" >&2
  exit 2
  ;;
esac
bash scripts/setup.sh

if [[ $which != windows ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target RQ207Test rq207sim
  bash tests/e2e/panel_e2e.sh build/default/RQ207Test/RQ207Test build/default/simulator/linux/rq207sim docs/panel.png
  bash tests/panel/about_screenshot.sh build/default/RQ207Test/RQ207Test build/default/simulator/linux/rq207sim docs/about.png
fi

if [[ $which != linux ]]; then
  cmake --preset windows-x86_64 >/dev/null
  cmake --build --preset windows-x86_64 --target RQ207Test rq207sim_exe
  build=build/windows-x86_64
  wine_run=tests/windows/wine-run.sh
  sim=$build/simulator/windows/rq207sim.exe
  # The driver as the tests' fixture installs it, removed again afterwards
  # together with the prefix's wineserver.
  bash "$wine_run" "$build/wine" "$sim" remove >/dev/null 2>&1 || true
  bash "$wine_run" "$build/wine" "$sim" install --devices 2
  trap 'bash "$wine_run" "$build/wine" "$sim" remove; bash "$wine_run" "$build/wine" --stop' EXIT
  bash tests/e2e/panel_e2e_wine.sh "$wine_run" "$build/wine" "$build/RQ207Test/RQ207Test.exe" "$sim" \
    docs/windows-panel.png
fi
