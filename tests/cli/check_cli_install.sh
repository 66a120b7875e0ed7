#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and checks what the rq207 tool
# brings: the program (run from the installed tree against the installed
# simulator, without any library path set), its man page (renders without
# warnings) and its bash completion (completes commands, options, channels).
set -euo pipefail
build=${1:?build dir}

me=check_cli_install
source "$(dirname "$0")/../lib/xsession.sh"
source "$(dirname "$0")/../lib/completion.sh"
require_programs "$me" cmake groff man col

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/rq207 share/man/man1/rq207.1 share/bash-completion/completions/rq207; do
  [[ -e $prefix/$f ]] || fail "missing $f"
done

warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/rq207.1" 2>&1)
[[ -z $warnings ]] || fail "man page warnings: $warnings"
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/rq207.1" 2>/dev/null | col -b)
for part in 'rq207 - read, write, watch and self-test' 'EXIT STATUS' 'walking ones'; do
  grep -q -- "$part" <<<"$page" || fail "man page lacks '$part'"
done

# complete WORDS...: what the completion offers for the last word.
complete_words() { completion_offers "$prefix/share/bash-completion/completions/rq207" _rq207 "$@"; }
[[ $(complete_words rq207 se) == "set selftest" ]] || fail "commands: $(complete_words rq207 se)"
[[ $(complete_words rq207 watch --in) == "--interval" ]] || fail "watch options"
[[ $(complete_words rq207 get '') == "0 1 2 3" ]] || fail "get channel: $(complete_words rq207 get '')"
[[ -z $(complete_words rq207 set 1 '') ]] || fail "set offers channels for VALUE"
[[ $(complete_words rq207 watch 0 -d 1 '') == "0 1 2 3" ]] || fail "watch channels"

start_simulator "$prefix/bin/rq207sim" --devices 1
env -u LD_LIBRARY_PATH "$prefix/bin/rq207" info | grep -qx 'RQ207 simulated card' ||
  fail "installed rq207 info failed"
env -u LD_LIBRARY_PATH "$prefix/bin/rq207" selftest >"$work/selftest.out" ||
  fail "installed rq207 selftest failed: $(cat "$work/selftest.out")"
echo "check_cli_install: program, man page and completion are fine"
