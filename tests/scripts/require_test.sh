#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scripts' up-front program check: a missing program stops the script
# with one line that names it (and its package) and status 127, present ones
# pass, and every package the check names is one scripts/setup.sh installs.
set -uo pipefail
root=${1:?usage: require_test.sh SOURCE_DIR}
source "$root/scripts/lib/require.sh"

problems=0
problem() {
  echo "FAIL: $*" >&2
  problems=$((problems + 1))
}

# A script with `set -e` that needs a missing program, as a check script is.
check_script() {
  bash -c 'set -euo pipefail; source "$1"; shift; require_programs demo "$@"; echo reached' _ \
    "$root/scripts/lib/require.sh" "$@"
}

out=$(check_script bash groff-is-not-here 2>&1)
status=$?
[[ $status == 127 ]] || problem "missing program: status $status, expected 127"
[[ $out != *reached* ]] || problem "missing program: the script went on"
[[ $out == "demo: missing program(s): groff-is-not-here; scripts/setup.sh installs them" ]] ||
  problem "missing program: said '$out'"

# A program of the list, hidden by an empty PATH, is named with its package;
# two missing programs are named in one line.
out=$(env PATH=/nonexistent /bin/bash -c \
  'source "$1"; require_programs demo groff col' _ "$root/scripts/lib/require.sh" 2>&1)
[[ $out == "demo: missing program(s): groff (package groff-base), col (package bsdextrautils); scripts/setup.sh installs them" ]] ||
  problem "packages: said '$out'"

out=$(check_script bash sed 2>&1)
[[ $? == 0 && $out == reached ]] || problem "present programs: said '$out'"

# Every package named above comes from one of scripts/setup.sh's lists.
listed=$(sed -n '/^[a-z_]*packages=(/,/^)/p' "$root/scripts/setup.sh" | tr -s ' \t()' '\n\n\n\n')
for program in "${!rq207_program_package[@]}"; do
  package=${rq207_program_package[$program]}
  grep -qxF -- "$package" <<<"$listed" || problem "$program comes from $package, which scripts/setup.sh does not install"
done

((problems == 0)) && echo "require_test: all checks passed"
exit $((problems > 0))
