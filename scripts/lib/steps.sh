# SPDX-License-Identifier: MIT
# Step bookkeeping for scripts/test.sh, sourced. Every step runs even when an
# earlier one failed, so one run shows every failure; the summary counts
# ctest's tests and the steps apart, and says whether anything failed.

tests_passed=0
tests_failed=0
failed_steps=()
passed_steps=()
not_run_steps=()
# Failed tests as "step: test", so the summary at the end of the log, which
# is the part most likely to be read, names them.
failed_tests=()
failed_excerpts=()
current_step=
# The status a step returns when this machine cannot run it at all: shown
# as not run, never as passed.
step_not_run=77

banner() { printf '\n=== %s ===\n' "$*"; }

# Runs one step: a name, then a command. Its status is recorded, never fatal.
step() {
  local name=$1
  shift
  current_step=$name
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
  # ctest ends a red run with "The following tests FAILED:" and one line per
  # test: "<tab>  7 - name (Failed)".
  local entry names=()
  while IFS= read -r entry; do
    failed_tests+=("$current_step: $entry")
    names+=("${entry% (*)}")
  done < <(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/{s/^[[:space:]]\+[0-9]\+ - //p}' "$log")
  ((${#names[@]} == 0)) || failed_excerpts+=("$(failure_excerpts "$log" "${names[@]}")")
  rm -f "$log"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    tests_failed=$((tests_failed + BASH_REMATCH[1]))
    tests_passed=$((tests_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  elif ((status != 0)); then
    tests_failed=$((tests_failed + 1))
  fi
  return "$status"
}

# failure_excerpts LOG NAME...: what the named tests printed, shortened, from
# a log of "ctest --output-on-failure". A test's output follows its result
# line ("3/9 Test #7: NAME ....***Failed") and ends where the next test
# starts or finishes. Shown are the first line that names a failure and a few
# after it, then the last lines.
failure_excerpts() {
  local log=$1
  shift
  FAILED_TESTS=$(printf '%s\n' "$@") awk -v after=8 -v last=3 '
    BEGIN { count = split(ENVIRON["FAILED_TESTS"], list, "\n"); for (i = 1; i <= count; i++) wanted[list[i]] = 1 }
    function flush(  i, from, shown) {
      if (name == "") return
      printf "--- %s printed:\n", name
      from = first ? first : (n > last ? n - last + 1 : 1)
      for (i = from; i <= n && i < from + after; i++) { print "    " lines[i]; shown = i }
      if (shown < n - last) print "    ..."
      for (i = (n - last + 1 > shown + 1 ? n - last + 1 : shown + 1); i <= n; i++) print "    " lines[i]
      name = ""
    }
    /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { flush(); next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      flush()
      result = $0
      sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", result)
      sub(/ \.+.*$/, "", result)
      if (result in wanted) { name = result; n = 0; first = 0 }
      next
    }
    name != "" && NF {
      lines[++n] = $0
      if (!first && $0 ~ /Failure|[Ee]rror|FAIL|[Aa]ssert|[Aa]bort|Sanitizer|Traceback|Timeout|[Tt]imed out/) first = n
    }
    END { flush() }
  ' "$log"
}

# Prints what passed and failed and the test totals; returns 1 when anything
# failed.
summary() {
  banner "summary"
  local name
  for name in "${passed_steps[@]}"; do echo "passed: $name"; done
  for name in "${not_run_steps[@]}"; do echo "NOT RUN: $name"; done
  for name in "${failed_steps[@]}"; do echo "FAILED: $name"; done
  for name in "${failed_excerpts[@]}"; do echo "$name"; done
  for name in "${failed_tests[@]}"; do echo "failed test: $name"; done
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
