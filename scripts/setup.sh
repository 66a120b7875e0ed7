#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the panel need: every
# program the build and the test command run comes from this list (or from
# Debian's essential packages). scripts/lib/require.sh names the package of
# each program the scripts check for up front.
# Idempotent: packages already present are not touched, apt-get runs only
# when something is missing. Used by the run and test scripts and by CI.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  libcli11-dev nlohmann-json3-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 googletest wine64 fonts-wine
  wine32:i386
  clang-tools-14 lld llvm
  qt6-base-dev libasound2-dev
  fonts-arphic-uming xvfb xauth xdotool imagemagick x11-utils xdg-utils libx11-dev libxext-dev
  desktop-file-utils jq unzip file binutils
  groff-base man-db bsdextrautils
  qt6-translations-l10n
  python3-pytest python3-setuptools python3-pip debhelper dh-python lintian msitools wixl
  libmodbus-dev python3-pymodbus python3-serial-asyncio
)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# 32-bit Wine (wine32:i386) comes from the i386 architecture. Enabling it
# leaves wine32:i386 missing, so the apt-get update below reads the i386
# package lists too.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: enabling the i386 architecture (for wine32:i386)"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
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
