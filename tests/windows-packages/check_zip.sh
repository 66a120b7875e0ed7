#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Windows ZIP package of a build with cpack, unpacks it and checks
# it: exactly the expected files (nothing of the Linux install such as .so or
# pkg-config files), every program and library built for the build's
# architecture, the README, licence and changelog texts and, given a way to
# run Windows programs, that the unpacked rq207.exe works with the unpacked RQ207.dll against the installed driver.
#   check_zip.sh BUILD_DIR OBJDUMP PE_FORMAT [RUNNER...]
# PE_FORMAT is objdump's name of the format: pei-i386 or pei-x86-64.
# RUNNER is the command that runs a Windows program (wine-run.sh PREFIX).
# cpack is taken from $CPACK, else from PATH.
set -euo pipefail
build=${1:?usage: check_zip.sh BUILD_DIR OBJDUMP PE_FORMAT [RUNNER...]}
objdump=${2:?usage: check_zip.sh BUILD_DIR OBJDUMP PE_FORMAT [RUNNER...]}
format=${3:?usage: check_zip.sh BUILD_DIR OBJDUMP PE_FORMAT [RUNNER...]}
shift 3
runner=("$@")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/scripts/lib/require.sh"
require_programs check_zip "${CPACK:-cpack}" "$objdump" unzip

case $format in
  pei-i386) system=win32 ;;
  pei-x86-64) system=win64 ;;
  *) echo "check_zip: unknown PE format '$format'" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CPACK:-cpack}" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "check_zip: cpack failed" >&2; exit 1; }

shopt -s nullglob
packages=("$work"/out/RQ207-*-"$system".zip)
if ((${#packages[@]} != 1)); then
  echo "check_zip: expected one RQ207-<version>-$system.zip, cpack made:" >&2
  ls "$work/out" >&2
  exit 1
fi
package=${packages[0]}
name=$(basename "$package" .zip)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $name == "RQ207-$version-$system" ]] ||
  { echo "check_zip: package name '$name' does not carry the project's version '$version'" >&2; exit 1; }
echo "check_zip: $(basename "$package")"
unzip -q "$package" -d "$work/unpacked"
root=$work/unpacked/$name
[[ -d $root ]] || { echo "check_zip: the archive has no top directory $name" >&2; exit 1; }

failures=0
fail() {
  echo "check_zip: $*" >&2
  failures=$((failures + 1))
}

# The whole tree, compared both ways: a file missing and a file too many
# are both faults.
expected=(
  README.txt LICENSE.txt CHANGELOG.txt
  bin/RQ207.dll bin/RQ207Test.exe bin/rq207.exe
  bin/RQ207Test.html bin/panel.png
  include/RQ207.h
  lib/RQ207.def lib/RQ207.lib lib/libRQ207.dll.a
  simulator/rq207sim.sys simulator/rq207sim.exe
)
actual=$(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
while read -r file; do
  [[ -n $file ]] && fail "missing: $file"
done < <(LC_ALL=C comm -13 <(echo "$actual") <(echo "$wanted"))
while read -r file; do
  [[ -n $file ]] && fail "not expected in the package: $file"
done < <(LC_ALL=C comm -23 <(echo "$actual") <(echo "$wanted"))

# The Windows binaries, each for this build's architecture.
for file in bin/RQ207.dll bin/RQ207Test.exe bin/rq207.exe simulator/rq207sim.sys simulator/rq207sim.exe; do
  [[ -f $root/$file ]] || continue
  found=$("$objdump" -f "$root/$file" | sed -nE 's/.*file format (.*)$/\1/p')
  [[ $found == "$format" ]] || fail "$file is '$found', expected $format"
done
# The very files the build's tests run, byte for byte: the package holds
# no other build of them.
for pair in bin/RQ207.dll:RQ207/RQ207.dll bin/RQ207Test.exe:RQ207Test/RQ207Test.exe \
  bin/rq207.exe:tools/rq207/rq207.exe lib/RQ207.lib:RQ207/RQ207.lib \
  simulator/rq207sim.sys:simulator/windows/rq207sim.sys \
  simulator/rq207sim.exe:simulator/windows/rq207sim.exe; do
  packaged=${pair%%:*} built=${pair#*:}
  [[ -f $root/$packaged ]] || continue
  cmp -s "$root/$packaged" "$build/$built" || fail "$packaged differs from the tested $build/$built"
done
# The import library describes RQ207.dll of the same architecture.
if [[ -f $root/lib/libRQ207.dll.a ]]; then
  formats=$("$objdump" -f "$root/lib/libRQ207.dll.a" | sed -nE 's/.*file format (.*)$/\1/p' | sort -u)
  [[ $formats == "${format/pei/pe}" ]] || fail "lib/libRQ207.dll.a holds '$formats', expected ${format/pei/pe}"
  "$objdump" -s -j .idata\$7 "$root/lib/libRQ207.dll.a" | grep -q 'RQ207.dll' ||
    fail "lib/libRQ207.dll.a does not import from RQ207.dll"
  # dlltool names helper symbols after the path it wrote the library to.
  helpers=$("$objdump" -t "$root/lib/libRQ207.dll.a" | grep -oE '[A-Za-z0-9_]*(__head_|_iname)[A-Za-z0-9_]*' | sort -u)
  # Named after the library file alone: __head_libRQ207_dll_a, __libRQ207_dll_a_iname.
  foreign=$(grep -vE '^_+(head_)?libRQ207_dll_a(_iname)?$' <<<"$helpers" || true)
  [[ -n $helpers && -z $foreign ]] ||
    fail "lib/libRQ207.dll.a names its helper symbols after a build directory:" $foreign
fi
# The export definition names every function of the header.
if [[ -f $root/lib/RQ207.def && -f $root/include/RQ207.h ]]; then
  for function in $(grep -oE '\bRQ207_[A-Za-z]+[[:space:]]*\(' "$root/include/RQ207.h" | tr -d '( \t' | sort -u); do
    grep -qE "^[[:space:]]+${function}[[:space:]]+@[0-9]+" "$root/lib/RQ207.def" ||
      fail "lib/RQ207.def does not export $function"
  done
fi

# The help page describes Windows: it lives beside the program, its
# pictures beside it, and the panel shown is the Win32 one.
page=$root/bin/RQ207Test.html
if [[ -f $page ]]; then
  grep -q 'share/doc' "$page" && fail "bin/RQ207Test.html places itself in share/doc, a Linux path"
  for picture in $(grep -oE 'src="[^"]+"' "$page" | sed -E 's/^src="(.*)"$/\1/'); do
    [[ -f $root/bin/$picture ]] || fail "bin/RQ207Test.html shows $picture, which is not beside it"
  done
  [[ -f $root/bin/panel.png ]] && ! cmp -s "$root/bin/panel.png" "$source_dir/docs/windows-panel.png" &&
    fail "bin/panel.png is not the Windows panel's picture (docs/windows-panel.png)"
fi

# The texts a Windows user opens in Notepad: CRLF line ends only, the
# licence and the changelog the project's own, the first steps of this
# version.
for pair in LICENSE.txt:LICENSE CHANGELOG.txt:CHANGELOG.md README.txt:; do
  packaged=${pair%%:*} original=${pair#*:}
  [[ -f $root/$packaged ]] || continue
  lines=$(wc -l <"$root/$packaged")
  crlf=$(grep -c $'\r$' "$root/$packaged" || true)
  ((lines > 0 && crlf == lines)) || fail "$packaged has $crlf CRLF line ends in $lines lines"
  if [[ -n $original ]]; then
    tr -d '\r' <"$root/$packaged" | cmp -s - "$source_dir/$original" || fail "$packaged is not $original"
  fi
done
[[ -f $root/README.txt ]] && ! head -n1 "$root/README.txt" | grep -qF "RQ207 $version for Windows" &&
  fail "README.txt does not begin with RQ207 $version"

# The unpacked programs run: rq207.exe loads the RQ207.dll beside it (no
# WINEPATH to the build tree) and reads device 0 of the installed driver.
if ((${#runner[@]})); then
  output=$(env -u WINEPATH "${runner[@]}" "$root/bin/rq207.exe" info 2>&1) ||
    fail "unpacked bin/rq207.exe info failed: $output"
  grep -q 'RQ207 simulated card' <<<"$output" ||
    fail "unpacked bin/rq207.exe info printed: $output"
  echo "check_zip: bin/rq207.exe info: $output"
fi

if ((failures)); then
  echo "check_zip: $failures fault(s) in $(basename "$package")" >&2
  exit 1
fi
echo "check_zip: $(basename "$package") is complete"
