#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command (a Windows GUI test program under its emulator) with a
# private Xvfb as its display, and ends with the command's status:
#   in-xvfb.sh COMMAND [ARGS...]
set -uo pipefail
me=in-xvfb
source "$(dirname "$0")/../lib/xsession.sh"
start_xvfb
"$@"
