#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Redraws the program icon's PNGs from its editable source, RQ207Test.xpm:
# the 36 x 36 picture itself and a 48 x 48 copy for desktops that look for
# that size first. Needs ImageMagick; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
convert RQ207Test.xpm -strip PNG32:RQ207Test.png
convert RQ207Test.xpm -filter Mitchell -resize 48x48 -strip PNG32:RQ207Test-48.png
