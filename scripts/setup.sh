#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build, the tests and the panel need: every
# program the build and the test command run comes from these lists (or from
# Debian's essential packages). scripts/lib/require.sh names the package of
# each program the scripts check for up front.
#
#   scripts/setup.sh        everything: both lists (scripts/test.sh, CI)
#   scripts/setup.sh run    only what building and running the panel needs
#                           (scripts/run.sh): a first run in a minute or two
#                           rather than the tests' half a gigabyte
#
# Idempotent: packages already present are not touched, apt-get runs only
# when something is missing.
set -euo pipefail

# Building the library, the simulator, rq207 and the panel (the run preset),
# and showing the panel, also in a virtual X server.
# (The clone brought git; g++ rather than build-essential spares perl and
# dpkg-dev, which the build does not run.)
run_packages=(
  g++ cmake ninja-build pkg-config
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev libasound2-dev
  fonts-arphic-uming xvfb xauth xdg-utils
)

# Everything else: the tests, the other presets (sanitizers, fuzzers, the
# Windows cross-builds under Wine), the packages and the screenshots.
packages=(
  build-essential git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 googletest wine64 fonts-wine
  wine32:i386
  clang-tools-14 lld llvm
  xdotool imagemagick x11-utils libx11-dev libxext-dev
  desktop-file-utils jq unzip file binutils
  groff-base man-db bsdextrautils
  qt6-translations-l10n
  python3-pytest python3-setuptools python3-pip debhelper dh-python lintian msitools wixl debootstrap
  libmodbus-dev python3-pymodbus python3-serial-asyncio
  libmosquitto-dev mosquitto python3-paho-mqtt
)

case ${1:-all} in
  run) wanted=("${run_packages[@]}") ;;
  all) wanted=("${run_packages[@]}" "${packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [run]" >&2; exit 2 ;;
esac

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# 32-bit Wine (wine32:i386) comes from the i386 architecture. Enabling it
# leaves wine32:i386 missing, so the apt-get update below reads the i386
# package lists too.
if [[ " ${wanted[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: enabling the i386 architecture (for wine32:i386)"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
