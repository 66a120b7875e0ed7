#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the rq207sim.sys image: a native-subsystem PE that imports from the
# kernel only (ntoskrnl.exe, and hal.dll on 32-bit), and has no static
# constructors, which nothing would run in kernel mode.
set -euo pipefail
driver=${1:?usage: check_driver_image.sh rq207sim.sys}
source "$(dirname "$0")/../../scripts/lib/require.sh"
require_programs check_driver_image i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump \
  i686-w64-mingw32-nm x86_64-w64-mingw32-nm
fail() { echo "check_driver_image: $*" >&2; exit 1; }

format=$(x86_64-w64-mingw32-objdump -f "$driver" 2>/dev/null || i686-w64-mingw32-objdump -f "$driver")
case $format in
  *pei-x86-64*) tools=x86_64-w64-mingw32 ;;
  *pei-i386*) tools=i686-w64-mingw32 ;;
  *) fail "$driver is not a PE image" ;;
esac
dump=$("$tools-objdump" -p "$driver")
grep -Eq 'Subsystem[[:space:]]+0*1[[:space:]]' <<<"$dump" || fail "subsystem is not native"
imports=$(sed -nE 's/^[[:space:]]*DLL Name: (.+)$/\1/p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case $dll in
    ntoskrnl.exe | hal.dll) ;;
    *) fail "imports from $dll, which is not the kernel" ;;
  esac
done
[[ -n $imports ]] || fail "imports nothing: not linked against the kernel"
if "$tools-nm" "$driver" | grep -q '_GLOBAL__sub_I_'; then
  fail "has static constructors, which never run in a driver"
fi
echo "check_driver_image: $driver is a native image importing only from" $imports
