#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Windows installer of a Windows build tree with wixl (msitools):
#   packaging/windows/make-msi.sh BUILD_DIR OUTPUT_DIR [VERSION]
# It installs the same files as the zip package (the install component
# Unspecified) into a staging folder and writes
# OUTPUT_DIR/RQ207-<version>-<win32|win64>.msi. The architecture comes from
# zip package's system name; the version is the project's unless VERSION
# is given (the upgrade check makes a newer installer of the same files).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: make-msi.sh BUILD_DIR OUTPUT_DIR [VERSION]}" && pwd)
output=${2:?usage: make-msi.sh BUILD_DIR OUTPUT_DIR [VERSION]}
source "$here/../../scripts/lib/require.sh"
require_programs make-msi cmake python3 wixl

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=${3:-$(cache_value CMAKE_PROJECT_VERSION)}
# The zip's system name: win32 or win64.
system=$(sed -n 's/^set(CPACK_SYSTEM_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
case $system in
  win32) arch=x86 ;;
  win64) arch=x64 ;;
  *) echo "make-msi: cannot tell the architecture of $build ('$system')" >&2; exit 1 ;;
esac

stage=$build/msi-stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage/files" --component Unspecified >/dev/null
mkdir -p "$output"
output=$(cd "$output" && pwd)
msi=$output/RQ207-$version-$system.msi
python3 "$here/make-wxs.py" "$stage/files" "$arch" "$version" "$stage/RQ207.wxs"
# wixl reads each file's Source relative to where it runs.
(cd "$stage/files" && wixl --arch "$arch" --output "$msi" "$stage/RQ207.wxs")
echo "$msi"
