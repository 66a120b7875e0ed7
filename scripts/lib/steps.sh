# SPDX-License-Identifier: MIT
# Step bookkeeping for scripts/test.sh, sourced. Every step runs even when an
# earlier one failed, so one run shows every failure; the summary counts
# ctest's tests and the steps apart, and says whether anything failed.

tests_passed=0
tests_failed=0
failed_steps=()
passed_steps=()
not_run_steps=()
# The status a step returns when this machine cannot run it at all: shown
# as not run, never as passed.
step_not_run=77

banner() { printf '\n=== %s ===\n' "$*"; }

# Runs one step: a name, then a command. Its status is recorded, never fatal.
step() {
  local name=$1
  shift
  banner "$name"
  local status=0
  "$@" || status=$?
  if ((status == 0)); then
    passed_steps+=("$name")
  elif ((status == step_not_run)); then
    not_run_steps+=("$name")
  else
    echo "*** step failed: $name" >&2
    failed_steps+=("$name")
  fi
}

# Runs ctest and adds its counts to the totals. A failing test's output is
# shown in the log, so the log of a red run says why. A ctest that fails
# without a summary line (a crash, a configuration error) counts as one
# failed test.
run_ctest() {
  local log status=0 line
  log=$(mktemp)
  ctest --output-on-failure "$@" 2>&1 | tee "$log" || status=$?
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
  rm -f "$log"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    tests_failed=$((tests_failed + BASH_REMATCH[1]))
    tests_passed=$((tests_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  elif ((status != 0)); then
    tests_failed=$((tests_failed + 1))
  fi
  return "$status"
}

# Prints what passed and failed and the test totals; returns 1 when anything
# failed.
summary() {
  banner "summary"
  local name
  for name in "${passed_steps[@]}"; do echo "passed: $name"; done
  for name in "${not_run_steps[@]}"; do echo "NOT RUN: $name"; done
  for name in "${failed_steps[@]}"; do echo "FAILED: $name"; done
  echo "tests: $tests_passed passed, $tests_failed failed"
  if ((${#failed_steps[@]} > 0 || tests_failed > 0)); then
    return 1
  fi
  if ((${#not_run_steps[@]} > 0)); then
    echo "no failures, but ${#not_run_steps[@]} step(s) not run"
  else
    echo "all steps passed"
  fi
}
