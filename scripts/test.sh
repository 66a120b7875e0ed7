#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up the machine, then builds and runs the whole test suite:
#   1. default build (release with line tables): ctest
#   2. AddressSanitizer + UBSan build, every source compiled on its own: ctest
#   3. libFuzzer targets (clang), each for a bounded time
#   4. Windows, 32 bits: RQ207.dll, rq207sim.sys, rq207sim.exe, RQ207Test.exe
#      and rq207.exe as the win32 zip ships them, the tests under 32-bit Wine
#      (the export, import and driver-image checks among them)
#   5. Windows, 64 bits: the same under wine64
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

# The 32-bit build is the one the win32 zip ships: the same tree builds the
# shipped binaries and the tests that run them under 32-bit Wine. A kernel
# without IA32 emulation runs no 32-bit program: then only the checks that
# need no Windows run (and the win32 installer is still made), and the step
# is reported as not run.
windows_32() {
  cmake --preset windows-i686 &&
    cmake --build --preset windows-i686 -j "$jobs" || return 1
  if [[ ! -x /usr/lib/wine/wine ]]; then
    echo "32-bit Wine is not installed (/usr/lib/wine/wine; scripts/setup.sh installs wine32:i386)" >&2
    return 1
  fi
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "NOT RUN: this kernel cannot run 32-bit programs (IA32 emulation is off); the 32-bit Windows tests need it"
    # The binary checks: ctest tests that need no Windows to run.
    run_ctest --test-dir build/windows-i686 -R '^(RQ207Test[.]imports|dll_exports$|driver_image$)' &&
      bash tests/windows-packages/check_zip.sh build/windows-i686 i686-w64-mingw32-objdump pei-i386 &&
      bash tests/install/msvc/msvc_consumer.sh 32 build/windows-i686/RQ207/RQ207.lib RQ207 &&
      bash packaging/windows/make-msi.sh build/windows-i686 build/windows-i686/msi &&
      return "$step_not_run"
    return 1
  fi
  run_ctest --preset windows-i686
}

# The 64-bit build, for 64-bit Windows (the win64 zip), under wine64.
windows_64() {
  cmake --preset windows-x86_64 &&
    cmake --build --preset windows-x86_64 -j "$jobs" &&
    run_ctest --preset windows-x86_64
}

step "default build" build_and_test default
step "AddressSanitizer + UBSan build" build_and_test asan
step "fuzzers (${fuzz_seconds}s each)" fuzz
step "Windows 32-bit: the shipped build tested under 32-bit Wine" windows_32
step "Windows 64-bit: tested under wine64" windows_64

summary
