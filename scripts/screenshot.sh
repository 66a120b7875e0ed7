#!/usr/bin/env bash
# Retakes the README's pictures under Xvfb with the real program and rq207sim:
# docs/panel.png from the end-to-end run (DO 0x4, DI channel 1 = 0x500) and
# docs/about.png (the About box opened from the system menu).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target RQ207Test rq207sim
bash tests/e2e/panel_e2e.sh build/default/RQ207Test/RQ207Test build/default/simulator/rq207sim docs/panel.png
bash tests/panel/about_screenshot.sh build/default/RQ207Test/RQ207Test build/default/simulator/rq207sim docs/about.png
