#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks RQ207Test.exe's import table: a Windows GUI program that takes
# exactly RQ207_OpenDevice, RQ207_CloseDevice, RQ207_DI and RQ207_DO from
# RQ207.dll by ordinal (1, 2, 6, 7) and no name from it, and that needs no
# DLL beyond RQ207.dll and those every Windows has (the C++ runtime is linked
# in statically).
set -euo pipefail
exe=${1:?usage: check_exe_imports.sh RQ207Test.exe [objdump]}
objdump=${2:-x86_64-w64-mingw32-objdump}
source "$(dirname "$0")/../../scripts/lib/require.sh"
require_programs check_exe_imports "$objdump"
dump=$("$objdump" -p "$exe")

fail() { echo "check_exe_imports: $*" >&2; exit 1; }

grep -Eq 'Subsystem[[:space:]]+0*2[[:space:]]+\(Windows GUI\)' <<<"$dump" || fail "not a Windows GUI program"

# Each DLL's block: "DLL Name: X", a header line, then "vma hint/ordinal
# name" rows; an import by ordinal has the name "<none>".
rq207=$(awk '
  /^[[:space:]]*DLL Name:/ { inside = (tolower($3) == "rq207.dll"); next }
  inside && /^[[:space:]]*$/ { inside = 0 }
  inside && /^[[:space:]]*[0-9a-fA-F]+[[:space:]]+[0-9]+[[:space:]]+/ { print $2 + 0, $3 }
' <<<"$dump" | sort -n)
[[ -n "$rq207" ]] || fail "imports nothing from RQ207.dll"
if grep -qv '<none>$' <<<"$rq207"; then
  fail "imports from RQ207.dll by name: $(grep -v '<none>$' <<<"$rq207" | awk '{print $2}' | xargs)"
fi
ordinals=$(awk '{print $1}' <<<"$rq207" | xargs)
[[ "$ordinals" == "1 2 6 7" ]] || fail "imports ordinals $ordinals from RQ207.dll, expected 1 2 6 7"

imports=$(sed -nE 's/^[[:space:]]*DLL Name: (.+)$/\1/p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
for dll_name in $imports; do
  case $dll_name in
    rq207.dll | kernel32.dll | user32.dll | gdi32.dll | shell32.dll | msvcrt.dll) ;;
    *) fail "depends on $dll_name, which is neither RQ207.dll nor part of every Windows" ;;
  esac
done
echo "check_exe_imports: $exe binds RQ207.dll by ordinals 1 2 6 7 only; other DLLs: $(grep -v rq207.dll <<<"$imports" | xargs)"
