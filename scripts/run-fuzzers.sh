#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every libFuzzer target of a fuzz build for a bounded time.
#   scripts/run-fuzzers.sh BUILD_DIR SECONDS
# A target NAME_fuzzer starts from the seeds in tests/fuzz/corpus/NAME; what it
# finds goes to a scratch corpus, never into the repository. Exits non-zero
# as soon as a target crashes (its reproducer is left in BUILD_DIR/fuzz-artifacts).
set -euo pipefail

if [[ $# -ne 2 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t fuzzers < <(find "$build_dir/tests/fuzz" -maxdepth 1 -type f -name '*_fuzzer' -perm -u+x 2>/dev/null | sort)
if [[ ${#fuzzers[@]} -eq 0 ]]; then
  echo "no fuzz targets found under $build_dir/tests/fuzz (configure with RQ207_BUILD_FUZZERS=ON)" >&2
  exit 1
fi

artifacts="$build_dir/fuzz-artifacts"
mkdir -p "$artifacts"
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  seeds="$root/tests/fuzz/corpus/$name"
  scratch="$build_dir/fuzz-corpus/$name"
  mkdir -p "$scratch"
  echo "=== $name: ${seconds}s ==="
  corpora=("$scratch")
  [[ -d $seeds ]] && corpora+=("$seeds")
  if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "${corpora[@]}"; then
    echo "fuzz target $name failed; reproducers in $artifacts" >&2
    exit 1
  fi
done
echo "all fuzz targets ran ${seconds}s without a crash"
