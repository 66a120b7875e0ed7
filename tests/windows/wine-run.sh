#!/usr/bin/env bash
# Runs one Windows program under wine64 in a private prefix, the way ctest's
# CMAKE_CROSSCOMPILING_EMULATOR calls it:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# The first call creates the prefix and starts a persistent wineserver with
# Wine's services, all with their output in PREFIX.log: started from a test,
# they would otherwise keep ctest's output pipe open and ctest would wait.
# `wine-run.sh PREFIX --stop` ends that wineserver and everything under it.
set -euo pipefail
prefix=$(realpath -m "${1:?usage: wine-run.sh PREFIX PROGRAM [ARGS...] | --stop}")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
log=$prefix.log

if [[ ${1:-} == --stop ]]; then
  "$wineserver" -k 2>/dev/null || true
  exit 0
fi

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [[ ! -f $prefix/.rq207-ready ]]; then
  {
    # The prefix first; a persistent server only after it settled, or
    # services started later (sc start) silently never run.
    "$wine" wineboot --init
    "$wineserver" -w
    # A crash fails the test at once instead of waiting on a dialog.
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
    "$wineserver" -w
  } >>"$log" 2>&1 </dev/null
  touch "$prefix/.rq207-ready"
fi
# A persistent server (exit status 2: one runs already); a new one gets
# Wine's services started at once, with their output going to the log.
server_status=0
"$wineserver" -p >>"$log" 2>&1 </dev/null || server_status=$?
if [[ $server_status -eq 0 ]]; then
  "$wine" cmd /c exit 0 >>"$log" 2>&1 </dev/null
fi
flock -u 9
exec 9>&-

exec "$wine" "$@"
