#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# rq207sim's bash completion against the program it completes:
#   check_completion.sh COMPLETION_FILE RQ207SIM
# it offers exactly the commands --help lists, each command's own options,
# and the device numbers of the simulator running (none when none runs).
set -euo pipefail
completion=${1:?usage: check_completion.sh COMPLETION_FILE RQ207SIM}
sim=${2:?usage: check_completion.sh COMPLETION_FILE RQ207SIM}

me=check_completion
source "$(dirname "$0")/../lib/xsession.sh"
source "$(dirname "$0")/../lib/completion.sh"
use_private_runtime_dir

# complete WORDS...: what the completion offers for the last word, the
# program being $sim.
complete_words() { completion_offers "$completion" _rq207sim "$sim" "$@"; }

# The commands, from the help's own table (its lines after "Commands:").
commands=$("$sim" --help | sed -n '/^Commands:/,$p' | awk 'NR > 1 && NF {print $1}' | sort | xargs)
offered=$(complete_words '' | tr ' ' '\n' | grep -v '^-' | sort | xargs)
[[ -n $commands && $offered == "$commands" ]] || fail "commands offered: '$offered'; --help lists: '$commands'"
[[ $(complete_words --gr) == "--group" ]] || fail "serving options: $(complete_words --gr)"
[[ $(complete_words --version) == "--version" ]] || fail "--version is not offered"

# table: words typed | what must be offered
while IFS='|' read -r words expected; do
  read -ra typed <<<"$words"
  [[ $words == *' ' ]] && typed+=('')
  got=$(complete_words "${typed[@]}")
  [[ $got == "$expected" ]] || fail "'rq207sim $words': offered '$got', expected '$expected'"
done <<'TABLE'
ping --|--wait
show 0 --|--all --json
fail-next 0 1 --s|--status
unplug 0 --|
ping |
unplug |
TABLE

start_simulator "$sim" --devices 3
while IFS='|' read -r words expected; do
  read -ra typed <<<"$words"
  [[ $words == *' ' ]] && typed+=('')
  got=$(complete_words "${typed[@]}")
  [[ $got == "$expected" ]] || fail "'rq207sim $words' (3 devices served): offered '$got', expected '$expected'"
done <<'TABLE'
unplug |0 1 2
show 2|2
set-input 1 |
fail-next --status 5 |0 1 2
TABLE
echo "check_completion: commands, options and device numbers are offered"
