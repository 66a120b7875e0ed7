#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# rq207-gateway's bash completion against the program it completes:
#   check_completion.sh COMPLETION_FILE RQ207_GATEWAY RQ207SIM
# it offers exactly the options --help lists, nothing for free-form values,
# file names for the password and CA files, and for --devices the device
# numbers of the simulator running (none when none runs).
set -euo pipefail
usage="usage: check_completion.sh COMPLETION_FILE RQ207_GATEWAY RQ207SIM"
completion=${1:?$usage}
gateway=${2:?$usage}
sim=${3:?$usage}

me=check_completion
source "$(dirname "$0")/../lib/xsession.sh"
source "$(dirname "$0")/../lib/completion.sh"
use_private_runtime_dir
# The completion asks the rq207sim on PATH for the devices, as installed.
PATH=$(dirname "$sim"):$PATH

# complete WORDS...: what the completion offers for the last word.
complete_words() { completion_offers "$completion" _rq207_gateway "$gateway" "$@"; }

# check_table WHEN: each line of standard input is "words typed|what must be
# offered"; WORK in either stands for $work. A trailing space in the words
# completes a new, empty word.
check_table() {
  local words expected typed got
  while IFS='|' read -r words expected; do
    words=${words//WORK/$work}
    expected=${expected//WORK/$work}
    read -ra typed <<<"$words"
    [[ $words == *' ' ]] && typed+=('')
    got=$(complete_words "${typed[@]}")
    [[ $got == "$expected" ]] || fail "'rq207-gateway $words' ($1): offered '$got', expected '$expected'"
  done
}

# The options, from the help's own table ("  -v,--verbose  Log every request").
listed=$("$gateway" --help | awk '$1 ~ /^-/ {print $1}' | tr ',' '\n' | sort | xargs)
offered=$(complete_words '' | tr ' ' '\n' | sort | xargs)
[[ -n $listed && $offered == "$listed" ]] || fail "options offered: '$offered'; --help lists: '$listed'"

mkdir "$work/certs"
touch "$work/certs/ca.pem" "$work/password"
check_table "no simulator" <<'TABLE'
--mqtt-k|--mqtt-keepalive
--devices |
--mqtt |
--station |
--poll 50 --st|--station
--modbus |
--modbus --read|--read-only
--ha-discovery |
--ha-discovery --st|--station
--mqtt-cafile WORK/certs/ca|WORK/certs/ca.pem
--mqtt-cafile WORK/ce|WORK/certs
--mqtt-password-file = WORK/pa|WORK/password
--mqtt-username WORK/pa|
TABLE

start_simulator "$sim" --devices 3
check_table "3 devices served" <<'TABLE'
--devices |0 1 2
--devices = |0 1 2
--devices 2|2
--devices 1,|1,0 1,2
--devices 2,0,|2,0,1
--devices 0,1,2,|
--devices 3|
--devices 0 --ver|--verbose --version
TABLE
echo "check_completion: options, device numbers and file names are offered"
