#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite:
#   1. default build (release with debug info): ctest
#   2. AddressSanitizer + UBSan build: ctest
#   3. libFuzzer targets (clang), each for a bounded time
#   4. RQ207.dll cross-build for 32-bit Windows and its export-table check
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${RQ207_FUZZ_SECONDS:-30}

step() { printf '\n=== %s ===\n' "$*"; }

step "default build"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

step "AddressSanitizer + UBSan build"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

step "fuzzers (${fuzz_seconds}s each)"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
bash scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds"

step "32-bit Windows DLL"
cmake --preset windows-i686
cmake --build --preset windows-i686 -j "$jobs"
bash scripts/check-dll-exports.sh build/windows-i686/RQ207/RQ207.dll

step "all tests passed"
