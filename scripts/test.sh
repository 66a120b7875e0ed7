#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite:
#   1. default build (release with debug info): ctest
#   2. AddressSanitizer + UBSan build: ctest
#   3. libFuzzer targets (clang), each for a bounded time
#   4. Windows: RQ207.dll, rq207sim.sys and rq207sim.exe for 32 and 64 bits,
#      the export and driver-image checks, the 64-bit tests under wine64
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${RQ207_FUZZ_SECONDS:-30}

step() { printf '\n=== %s ===\n' "$*"; }

# Runs ctest and adds its counts to the totals printed at the end.
passed=0
failed=0
run_ctest() {
  local log
  log=$(mktemp)
  local status=0
  ctest "$@" 2>&1 | tee "$log" || status=$?
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1 || true)
  rm -f "$log"
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  return "$status"
}

step "default build"
cmake --preset default
cmake --build --preset default -j "$jobs"
run_ctest --preset default -j "$jobs"

step "AddressSanitizer + UBSan build"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
run_ctest --preset asan -j "$jobs"

step "fuzzers (${fuzz_seconds}s each)"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
bash scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds"

step "Windows: 32-bit DLL and driver, 64-bit build tested under wine64"
cmake --preset windows-i686
cmake --build --preset windows-i686 -j "$jobs"
bash scripts/check-dll-exports.sh build/windows-i686/RQ207/RQ207.dll
bash scripts/check-driver-image.sh build/windows-i686/simulator/windows/rq207sim.sys
cmake --preset windows-x86_64
cmake --build --preset windows-x86_64 -j "$jobs"
bash scripts/check-dll-exports.sh build/windows-x86_64/RQ207/RQ207.dll
run_ctest --preset windows-x86_64

step "all tests passed"
echo "fuzzers and the DLL export and driver image checks passed too"
echo "tests: $passed passed, $failed failed"
