#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command and checks its exit status and that its output (stdout and
# stderr together) matches an extended regular expression:
#   expect.sh STATUS REGEX COMMAND [ARGS...]
set -uo pipefail
expected_status=${1:?usage: expect.sh STATUS REGEX COMMAND [ARGS...]}
pattern=${2:?usage: expect.sh STATUS REGEX COMMAND [ARGS...]}
shift 2
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [[ $status -ne $expected_status ]]; then
  echo "expect: exit status $status, expected $expected_status" >&2
  exit 1
fi
if ! grep -Eq -- "$pattern" <<<"$output"; then
  echo "expect: output does not match: $pattern" >&2
  exit 1
fi
