#!/usr/bin/env bash
# Makes the Windows ZIP package of a build with cpack, unpacks it and checks
# it: exactly the expected files (nothing of the Linux install such as .so or
# pkg-config files), every program and library built for the build's
# architecture and, given a way to run Windows programs, that the unpacked
# rq207.exe works with the unpacked RQ207.dll against the installed driver.
#   check_package.sh BUILD_DIR OBJDUMP PE_FORMAT [RUNNER...]
# PE_FORMAT is objdump's name of the format: pei-i386 or pei-x86-64.
# RUNNER is the command that runs a Windows program (wine-run.sh PREFIX).
# cpack is taken from $CPACK, else from PATH.
set -euo pipefail
build=${1:?usage: check_package.sh BUILD_DIR OBJDUMP PE_FORMAT [RUNNER...]}
objdump=${2:?usage: check_package.sh BUILD_DIR OBJDUMP PE_FORMAT [RUNNER...]}
format=${3:?usage: check_package.sh BUILD_DIR OBJDUMP PE_FORMAT [RUNNER...]}
shift 3
runner=("$@")

case $format in
  pei-i386) system=win32 ;;
  pei-x86-64) system=win64 ;;
  *) echo "check_package: unknown PE format '$format'" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CPACK:-cpack}" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "check_package: cpack failed" >&2; exit 1; }

shopt -s nullglob
packages=("$work"/out/RQ207-*-"$system".zip)
if ((${#packages[@]} != 1)); then
  echo "check_package: expected one RQ207-<version>-$system.zip, cpack made:" >&2
  ls "$work/out" >&2
  exit 1
fi
package=${packages[0]}
name=$(basename "$package" .zip)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $name == "RQ207-$version-$system" ]] ||
  { echo "check_package: package name '$name' does not carry the project's version '$version'" >&2; exit 1; }
echo "check_package: $(basename "$package")"
unzip -q "$package" -d "$work/unpacked"
root=$work/unpacked/$name
[[ -d $root ]] || { echo "check_package: the archive has no top directory $name" >&2; exit 1; }

failures=0
fail() {
  echo "check_package: $*" >&2
  failures=$((failures + 1))
}

# The whole tree, compared both ways: a file missing and a file too many
# are both faults.
expected=(
  bin/RQ207.dll bin/RQ207Test.exe bin/rq207.exe
  bin/RQ207Test.html bin/panel.png bin/about.png
  include/RQ207.h
  lib/RQ207.def lib/libRQ207.dll.a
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
# The import library describes RQ207.dll of the same architecture.
if [[ -f $root/lib/libRQ207.dll.a ]]; then
  formats=$("$objdump" -f "$root/lib/libRQ207.dll.a" | sed -nE 's/.*file format (.*)$/\1/p' | sort -u)
  [[ $formats == "${format/pei/pe}" ]] || fail "lib/libRQ207.dll.a holds '$formats', expected ${format/pei/pe}"
  "$objdump" -s -j .idata\$7 "$root/lib/libRQ207.dll.a" | grep -q 'RQ207.dll' ||
    fail "lib/libRQ207.dll.a does not import from RQ207.dll"
fi
# The export definition names every function of the header.
if [[ -f $root/lib/RQ207.def && -f $root/include/RQ207.h ]]; then
  for function in $(grep -oE '\bRQ207_[A-Za-z]+[[:space:]]*\(' "$root/include/RQ207.h" | tr -d '( \t' | sort -u); do
    grep -qE "^[[:space:]]+${function}[[:space:]]+@[0-9]+" "$root/lib/RQ207.def" ||
      fail "lib/RQ207.def does not export $function"
  done
fi

# The unpacked programs run: rq207.exe loads the RQ207.dll beside it (no
# WINEPATH to the build tree) and reads device 0 of the installed driver.
if ((${#runner[@]})); then
  output=$(env -u WINEPATH "${runner[@]}" "$root/bin/rq207.exe" info 2>&1) ||
    fail "unpacked bin/rq207.exe info failed: $output"
  grep -q 'RQ207 simulated card' <<<"$output" ||
    fail "unpacked bin/rq207.exe info printed: $output"
  echo "check_package: bin/rq207.exe info: $output"
fi

if ((failures)); then
  echo "check_package: $failures fault(s) in $(basename "$package")" >&2
  exit 1
fi
echo "check_package: $(basename "$package") is complete"
