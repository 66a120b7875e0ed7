#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test script's bookkeeping: a failing step does not stop the later ones,
# ctest's counts add up across runs, a ctest without a summary line counts as
# a failure, and the summary fails whenever anything failed and names the
# failed tests with what they printed.
set -uo pipefail
source "$1/scripts/lib/steps.sh"

problems=0
expect() { # description, expected, actual
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1: expected '$2', got '$3'" >&2
    problems=$((problems + 1))
  fi
}

# ctest stands in as a function: it prints what the case gives and exits so,
# and notes the arguments it was given (it runs in a pipeline's subshell).
fake_ctest_output=
fake_ctest_status=0
fake_ctest_args=$(mktemp)
trap 'rm -f "$fake_ctest_args"' EXIT
ctest() {
  echo "$*" >"$fake_ctest_args"
  printf '%s\n' "$fake_ctest_output"
  return "$fake_ctest_status"
}

fake_ctest_output="100% tests passed, 0 tests failed out of 7"
fake_ctest_status=0
step "all green" run_ctest >/dev/null 2>&1

fake_ctest_output=$(
  cat <<'EOF'
      Start  3: Foo.Bar
      Start  4: Ok.FailedReadsAreRetried
      Start  6: Ok.Skipped
 1/10 Test  #4: Ok.FailedReadsAreRetried ........   Passed    0.12 sec
 2/10 Test  #6: Ok.Skipped ......................***Skipped   0.01 sec
 2/10 Test  #3: Foo.Bar .........................***Failed    1.50 sec
[ RUN      ] Foo.Bar
foo.cpp:12: Failure
Expected equality of these values:
[  FAILED  ] Foo.Bar (1 ms)
      Start  5: panel
 3/10 Test  #5: panel ...........................Subprocess aborted***Exception:   8.42 sec
the panel went away

80% tests passed, 2 tests failed out of 10

The following tests FAILED:
	  3 - Foo.Bar (Failed)
	  5 - panel (Subprocess aborted)
Errors while running CTest
EOF
)
fake_ctest_status=8
step "two red" run_ctest >/dev/null 2>&1

fake_ctest_output="Segmentation fault"
fake_ctest_status=139
step "no summary" run_ctest >/dev/null 2>&1

step "plain pass" true >/dev/null 2>&1
step "plain fail" false >/dev/null 2>&1

# Every run shows a failing test's output, whatever the caller passes.
fake_ctest_output="100% tests passed, 0 tests failed out of 0"
fake_ctest_status=0
run_ctest --test-dir somewhere -R pattern >/dev/null 2>&1
expect "ctest arguments" "--output-on-failure --test-dir somewhere -R pattern" "$(cat "$fake_ctest_args")"

expect "tests passed" 15 "$tests_passed"
expect "tests failed" 3 "$tests_failed"
expect "passed steps" "all green|plain pass" "$(IFS='|'; echo "${passed_steps[*]}")"
expect "failed steps" "two red|no summary|plain fail" "$(IFS='|'; echo "${failed_steps[*]}")"

out=$(summary)
expect "summary status when something failed" 1 "$?"
grep -q '^tests: 15 passed, 3 failed$' <<<"$out" || { echo "FAIL: totals line: $out" >&2; problems=$((problems + 1)); }
for line in '^failed test: two red: Foo.Bar [(]Failed[)]$' \
  '^failed test: two red: panel [(]Subprocess aborted[)]$' \
  '^--- Foo.Bar printed:$' '^    foo.cpp:12: Failure$' \
  '^--- panel printed:$' '^    the panel went away$'; do
  grep -q "$line" <<<"$out" || { echo "FAIL: summary lacks $line: $out" >&2; problems=$((problems + 1)); }
done
if grep -q 'Ok[.]' <<<"$out"; then
  echo "FAIL: summary names a test that passed or was skipped: $out" >&2
  problems=$((problems + 1))
fi

# A run where everything passed sums up as success.
tests_passed=4 tests_failed=0 failed_steps=() passed_steps=("only")
out=$(summary)
expect "summary status when all passed" 0 "$?"
grep -q '^all steps passed$' <<<"$out" || { echo "FAIL: success line: $out" >&2; problems=$((problems + 1)); }

((problems == 0)) && echo "steps_test: all checks passed"
exit $((problems > 0))
