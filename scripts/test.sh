#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite:
#   1. default build (release with debug info): ctest
#   2. AddressSanitizer + UBSan build: ctest
#   3. libFuzzer targets (clang), each for a bounded time
#   4. Windows: RQ207.dll, rq207sim.sys, rq207sim.exe and RQ207Test.exe for 32
#      and 64 bits, the export, driver-image and import checks, the 64-bit
#      tests under wine64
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

# The shipped 32-bit build is checked, not run (this kernel runs no 32-bit
# Windows programs); the 64-bit build runs its tests under wine64.
windows() {
  cmake --preset windows-i686 &&
    cmake --build --preset windows-i686 -j "$jobs" &&
    bash scripts/check-dll-exports.sh build/windows-i686/RQ207/RQ207.dll &&
    bash scripts/check-driver-image.sh build/windows-i686/simulator/windows/rq207sim.sys &&
    run_ctest --test-dir build/windows-i686 -R '^RQ207Test[.]imports' &&
    bash tests/windows/check_package.sh build/windows-i686 i686-w64-mingw32-objdump pei-i386 &&
    cmake --preset windows-x86_64 &&
    cmake --build --preset windows-x86_64 -j "$jobs" &&
    bash scripts/check-dll-exports.sh build/windows-x86_64/RQ207/RQ207.dll &&
    run_ctest --preset windows-x86_64
}

step "default build" build_and_test default
step "AddressSanitizer + UBSan build" build_and_test asan
step "fuzzers (${fuzz_seconds}s each)" fuzz
step "Windows: 32-bit build checked, 64-bit build tested under wine64" windows

summary
