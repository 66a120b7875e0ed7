#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite:
#   1. default build (release with debug info): ctest
#   2. AddressSanitizer + UBSan build: ctest
#   3. libFuzzer targets (clang), each for a bounded time
#   4. RQ207.dll and RQ207Test.exe cross-built for 32-bit Windows: the DLL's
#      export table and the program's import table checked
#
# Every step runs even when an earlier one failed (scripts/lib/steps.sh), and
# the script exits non-zero when any step or test failed.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

jobs=$(nproc)
fuzz_seconds=${RQ207_FUZZ_SECONDS:-30}

source scripts/lib/steps.sh

# Configures, builds and runs ctest for one preset.
build_and_test() {
  local preset=$1
  cmake --preset "$preset" &&
    cmake --build --preset "$preset" -j "$jobs" &&
    run_ctest --preset "$preset" -j "$jobs"
}

fuzz() {
  cmake --preset fuzz &&
    cmake --build --preset fuzz -j "$jobs" &&
    bash scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds"
}

windows_dll() {
  cmake --preset windows-i686 &&
    cmake --build --preset windows-i686 -j "$jobs" &&
    bash scripts/check-dll-exports.sh build/windows-i686/RQ207/RQ207.dll &&
    run_ctest --test-dir build/windows-i686 --output-on-failure -R '^RQ207Test[.]imports'
}

step "default build" build_and_test default
step "AddressSanitizer + UBSan build" build_and_test asan
step "fuzzers (${fuzz_seconds}s each)" fuzz
step "32-bit Windows DLL and test panel" windows_dll

summary
