#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks RQ207.dll's export table (32-bit, or 64-bit): ordinal base 1, a table spanning 1-21,
# exactly the seven functions under undecorated names at their ordinals, and
# no runtime DLLs beyond those every Windows has.
set -euo pipefail
dll=${1:?usage: check_dll_exports.sh RQ207.dll}
source "$(dirname "$0")/../../scripts/lib/require.sh"
require_programs check_dll_exports i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump
fail() { echo "check_dll_exports: $*" >&2; exit 1; }

# The 32-bit DLL is the one shipped; the 64-bit one (run under wine64 by the
# tests) must export the same table.
format=$(i686-w64-mingw32-objdump -f "$dll" 2>/dev/null || x86_64-w64-mingw32-objdump -f "$dll")
case $format in
  *'file format pei-i386'*) tools=i686-w64-mingw32 ;;
  *'file format pei-x86-64'*) tools=x86_64-w64-mingw32 ;;
  *) fail "not a 32-bit or 64-bit PE DLL" ;;
esac
dump=$("$tools-objdump" -p "$dll")
grep -Eq 'Ordinal Base 1$' <<<"$dump" || fail "ordinal base is not 1"
grep -Eq 'Export Address Table[[:space:]]+0*15$' <<<"$dump" || fail "export table does not span ordinals 1-21"

# "[Ordinal/Name Pointer] Table" rows are "[index] name"; ordinal = index + base.
actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
  sed -nE 's/^[[:space:]]*\[[[:space:]]*([0-9]+)\][[:space:]]+(.+)$/\1 \2/p' |
  awk '{print $1 + 1, $2}' | sort -n)
expected=$(printf '%s\n' "1 RQ207_OpenDevice" "2 RQ207_CloseDevice" "3 RQ207_Info" "6 RQ207_DI" \
  "7 RQ207_DO" "20 RQ207_inb" "21 RQ207_outb")
if [[ "$actual" != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "exported names or ordinals differ (expected left, actual right)"
fi

imports=$(sed -nE 's/^[[:space:]]*DLL Name: (.+)$/\1/p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
for dll_name in $imports; do
  case $dll_name in
    kernel32.dll | msvcrt.dll | user32.dll) ;;
    *) fail "depends on $dll_name, which a plain Windows installation does not have" ;;
  esac
done
echo "check_dll_exports: $dll exports the seven functions at ordinals 1 2 3 6 7 20 21"
