# SPDX-License-Identifier: MIT
# Sourced by the project's scripts and test scripts. A script names the
# programs it runs up front with `require_programs NAME PROGRAM...`; when one
# is missing it stops with one line that names every missing program and the
# Debian package that brings it, instead of dying half-way with status 127
# and no word (under `set -e`, `x=$(missing-program)` ends a script silently).
#
# The packages named here are installed by scripts/setup.sh; a test
# (tests/scripts/require_test.sh) keeps the two lists in step. Programs of
# Debian's essential packages (coreutils, util-linux, grep, sed, ...) are on
# every Debian system and are not listed.

declare -gA rq207_program_package=(
  [cc]=build-essential
  [clang]=clang
  [clang-format]=clang-format
  [cmake]=cmake
  [col]=bsdextrautils
  [compare]=imagemagick
  [convert]=imagemagick
  [cpack]=cmake
  [ctest]=cmake
  [debootstrap]=debootstrap
  [desktop-file-validate]=desktop-file-utils
  [dh]=debhelper
  [file]=file
  [git]=git
  [groff]=groff-base
  [i686-w64-mingw32-nm]=binutils-mingw-w64-i686
  [i686-w64-mingw32-objdump]=binutils-mingw-w64-i686
  [identify]=imagemagick
  [import]=imagemagick
  [jq]=jq
  [lintian]=lintian
  [msiinfo]=msitools
  [man]=man-db
  [nm]=binutils
  [objdump]=binutils
  [pkg-config]=pkg-config
  [readelf]=binutils
  [strings]=binutils
  [unzip]=unzip
  [wixl]=wixl
  [x86_64-w64-mingw32-nm]=binutils-mingw-w64-x86-64
  [x86_64-w64-mingw32-objdump]=binutils-mingw-w64-x86-64
  [Xvfb]=xvfb
  [xvfb-run]=xvfb
  [xauth]=xauth
  [xdotool]=xdotool
  [xprop]=x11-utils
  [xwininfo]=x11-utils
  [/usr/lib/wine/wine]=wine32:i386
  [/usr/lib/wine/wine64]=wine64
  [/usr/lib/wine/wineserver]=wine64
)

# require_programs NAME PROGRAM...: returns when every PROGRAM is a command
# on PATH (or an executable path); otherwise prints
#   NAME: missing program(s): groff (package groff-base), ...; scripts/setup.sh installs them
# on stderr and exits 127, the shell's status for a command not found.
require_programs() {
  local me=$1 program package
  local -a missing=()
  shift
  for program; do
    command -v "$program" >/dev/null 2>&1 && continue
    package=${rq207_program_package[$program]:-}
    missing+=("$program${package:+ (package $package)}")
  done
  ((${#missing[@]} == 0)) && return 0
  local list
  list=$(printf ', %s' "${missing[@]}")
  echo "$me: missing program(s): ${list#, }; scripts/setup.sh installs them" >&2
  exit 127
}
