#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows GUI test program under its emulator with a private Xvfb as
# its display, and ends with the program's status once the prefix's
# virtual desktop has closed with that display:
#   in-xvfb.sh WINE_RUN PREFIX PROGRAM [ARGS...]
set -uo pipefail
me=in-xvfb
source "$(dirname "$0")/../lib/xsession.sh"
wine_desktop_prefix=${2:?usage: in-xvfb.sh WINE_RUN PREFIX PROGRAM [ARGS...]}
start_xvfb
"$@"
