#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian on every package of DEB_DIR: fails on any error, prints every tag
# (docs/packages.md explains the warnings left).
set -euo pipefail
debs=${1:?usage: run_lintian.sh DEB_DIR}
source "$(dirname "$0")/../../scripts/lib/require.sh"
require_programs run_lintian lintian
shopt -s nullglob
packages=("$debs"/*.deb)
((${#packages[@]})) || { echo "run_lintian: no packages in $debs" >&2; exit 1; }
lintian --fail-on error --display-info "${packages[@]}"
echo "run_lintian: no errors in ${#packages[@]} packages"
