#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds consumer.c the way Microsoft's toolchain would (clang-cl, lld-link,
# LLVM's tools as Debian ships them) against the import library RQ207.lib,
# checks what the program imports from RQ207.dll, and runs it against the
# installed simulator driver:
#   msvc_consumer.sh 32|64 RQ207_LIB RQ207_INCLUDE_DIR RUNNER...
# On 32-bit Windows the program references the decorated __stdcall names
# (_RQ207_Info@8); the import library must resolve them to the undecorated
# exports, with each function's ordinal as its hint.
set -euo pipefail
bits=${1:?usage: msvc_consumer.sh 32|64 RQ207_LIB RQ207_INCLUDE_DIR RUNNER...}
library=$(realpath "$2") include=$(realpath "$3")
shift 3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "msvc_consumer: $*" >&2; exit 1; }

tool() {
  local name
  for name in "$@"; do
    command -v "$name" && return
  done
  fail "none of $* found (apt-get install clang-tools-14 lld llvm)"
}
clang_cl=$(tool clang-cl-14 clang-cl)
lld_link=$(tool lld-link lld-link-14)
dlltool=$(tool llvm-dlltool llvm-dlltool-14)
readobj=$(tool llvm-readobj llvm-readobj-14)

if [[ $bits == 32 ]]; then
  target=i686-pc-windows-msvc machine=x86 dll_machine=i386
  kernel32_exports=("GetStdHandle@4" "WriteFile@20" "ExitProcess@4")
else
  target=x86_64-pc-windows-msvc machine=x64 dll_machine=i386:x86-64
  kernel32_exports=(GetStdHandle WriteFile ExitProcess)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# kernel32's import library, for the three functions the program calls.
printf 'LIBRARY kernel32.dll\nEXPORTS\n' >"$work/kernel32.def"
printf '    %s\n' "${kernel32_exports[@]}" >>"$work/kernel32.def"
"$dlltool" -m "$dll_machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"

# Both tools read an argument starting with / as an option: they get
# relative paths, in the work directory.
cp "$here/consumer.c" "$library" "$work/"
cd "$work"
"$clang_cl" --target="$target" /nologo /c /Od /GS- /W4 /WX -I "$here" -I "$include" \
  /Foconsumer.obj consumer.c
"$lld_link" /nologo /nodefaultlib /subsystem:console /entry:Start /machine:"$machine" \
  /out:consumer.exe consumer.obj "$(basename "$library")" kernel32.lib ||
  fail "the program does not link against $library"

# "Name: RQ207_Info" and its "Hint" in each import entry of RQ207.dll.
imports=$("$readobj" --coff-imports consumer.exe |
  awk '$1 == "Name:" { in_dll = ($2 == "RQ207.dll") }
       in_dll && $1 == "Symbol:" { print $2, $3 }' |
  sed -E 's/^([A-Za-z0-9_@]+) \(([0-9]+)\)$/\2 \1/' | sort -n)
expected=$(printf '%s\n' "1 RQ207_OpenDevice" "2 RQ207_CloseDevice" "3 RQ207_Info" "6 RQ207_DI" \
  "7 RQ207_DO" "20 RQ207_inb" "21 RQ207_outb")
if [[ $imports != "$expected" ]]; then
  "$readobj" --coff-imports consumer.exe >&2
  diff <(echo "$expected") <(echo "$imports") >&2 || true
  fail "imports from RQ207.dll differ (hint name; expected left, actual right)"
fi
echo "msvc_consumer: imports RQ207.dll by name, hints 1 2 3 6 7 20 21"

if (($#)); then
  output=$("$@" "$work/consumer.exe" 2>&1) || fail "the program failed: $output"
  echo "$output"
  grep -q 'all seven functions answered as expected' <<<"$output" || fail "unexpected output"
fi
