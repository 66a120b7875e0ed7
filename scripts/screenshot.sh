#!/usr/bin/env bash
# Retakes docs/panel.png: the end-to-end run of the panel (Xvfb, rq207sim,
# xdotool) saves the panel as it shows DO 0x4 and DI channel 1 = 0x500.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target RQ207Test rq207sim
bash tests/e2e/panel_e2e.sh build/default/RQ207Test/RQ207Test build/default/simulator/rq207sim docs/panel.png
