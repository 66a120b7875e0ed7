#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles every C and C++ source of the Linux tree on its own, syntax only
# (the includes preset): a source that uses a name without including its
# header, and compiles only because a unity build or a precompiled header
# put it beside another, fails here. Extra arguments go to the build
# (e.g. -j 2).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset includes >/dev/null
cmake --build --preset includes "$@"
