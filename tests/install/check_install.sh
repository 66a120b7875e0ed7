#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, checks the installed files and
# the shared object's exports, then builds the example program against the
# installed library twice (CMake package, pkg-config) and runs both against
# the installed rq207sim.
set -euo pipefail
build=${1:?build dir}
source=${2:?source dir}

me=check_install
source "$(dirname "$0")/../lib/xsession.sh"
require_programs "$me" cmake objdump nm pkg-config cc

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in lib/libRQ207.so.1 lib/libRQ207.so include/RQ207.h lib/cmake/RQ207/RQ207Config.cmake \
  lib/pkgconfig/rq207.pc bin/rq207sim; do
  [[ -e $prefix/$f ]] || fail "missing $f"
done
[[ -L $prefix/lib/libRQ207.so ]] || fail "libRQ207.so is not a link"
soname=$(objdump -p "$prefix/lib/libRQ207.so.1" | awk '/SONAME/ {print $2}')
[[ $soname == libRQ207.so.1 ]] || fail "soname is '$soname'"

exports=$(nm -D --defined-only "$prefix/lib/libRQ207.so.1" | awk '$2 == "T" {print $3}' | sort)
expected=$(printf '%s\n' RQ207_CloseDevice RQ207_DI RQ207_DO RQ207_Info RQ207_OpenDevice \
  RQ207_inb RQ207_outb | sort)
[[ $exports == "$expected" ]] || fail "exported functions differ: $(echo $exports)"
others=$(nm -D --defined-only "$prefix/lib/libRQ207.so.1" | awk '$2 != "T" && $2 != "A" {print $3}')
[[ -z $others ]] || fail "further symbols exported: $(echo $others)"

cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_SOURCE="$source/examples/loopback.c" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null

PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$source/examples/loopback.c" $(pkg-config --cflags --libs rq207) \
  -o "$work/pkgconfig-loopback"

start_simulator "$prefix/bin/rq207sim" --devices 1

export LD_LIBRARY_PATH=$prefix/lib
for program in "$work/cmake-consumer/loopback" "$work/pkgconfig-loopback"; do
  out=$("$program") || fail "$program failed: $out"
  grep -q '^card: RQ207 simulated card' <<<"$out" || fail "unexpected output: $out"
done
echo "check_install: installed files, exports and both consumers are fine"
