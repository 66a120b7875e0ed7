#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one Windows program under Wine in a private prefix, the way ctest's
# CMAKE_CROSSCOMPILING_EMULATOR calls it:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# The prefix is made for the architecture of the first program run in it: a
# 32-bit prefix (WINEARCH=win32, loader /usr/lib/wine/wine from wine32:i386)
# for an i386 program, a 64-bit one (wine64) otherwise. Later programs run
# with that prefix's loader.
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
wineserver=/usr/lib/wine/wineserver
log=$prefix.log
source "$(dirname "$0")/../../scripts/lib/require.sh"
require_programs wine-run.sh "$wineserver" iconv od

if [[ ${1:-} == --stop ]]; then
  "$wineserver" -k 2>/dev/null || true
  exit 0
fi

# "win32" for a PE image built for i386, "win64" for anything else (an
# x86-64 image, or a name such as cmd that Wine resolves itself).
pe_arch() {
  local file=$1 offset machine
  [[ -f $file ]] || { echo win64; return; }
  offset=$(od -An -tu4 -j60 -N4 "$file" 2>/dev/null | tr -d ' ')
  machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$file" 2>/dev/null | tr -d ' ')
  [[ $machine == 014c ]] && echo win32 || echo win64
}
# An existing prefix keeps its architecture (Wine notes it in system.reg).
if [[ -f $prefix/system.reg ]]; then
  grep -q '^#arch=win32' "$prefix/system.reg" && arch=win32 || arch=win64
else
  arch=$(pe_arch "${1:-}")
fi
if [[ $arch == win32 ]]; then
  export WINEARCH=win32
  wine=/usr/lib/wine/wine
  if [[ ! -x $wine ]]; then
    echo "wine-run.sh: 32-bit Wine is missing ($wine; apt-get install wine32:i386)" >&2
    exit 1
  fi
  if ! "$wine" --version >/dev/null 2>&1; then
    echo "wine-run.sh: this kernel cannot run 32-bit programs (IA32 emulation is off), so no 32-bit Wine" >&2
    exit 1
  fi
  if [[ $(pe_arch "${1:-}") == win64 && -f ${1:-} ]]; then
    echo "wine-run.sh: $1 is not a 32-bit program, and $prefix is a 32-bit prefix" >&2
    exit 1
  fi
else
  export WINEARCH=win64
  wine=/usr/lib/wine/wine64
  require_programs wine-run.sh "$wine"
fi

# The settings every program in the prefix runs with, as a .reg file:
# - a crash fails the test at once instead of waiting on a dialog;
# - a virtual desktop as large as the tests' Xvfb screen: windows get
#   Wine's own frames and their screen coordinates are X root coordinates;
# - the dialogs' font 宋体 (and its Latin name SimSun) drawn with AR PL UMing,
#   or Chinese texts show as boxes;
# - Chinese in captions, menus and message boxes (Tahoma, through MS Shell
#   Dlg) taken from AR PL UMing too, as a Chinese Windows links it to SimSun;
#   the list Wine starts with names only fonts that are not here.
# regedit reads non-ASCII names only from a UTF-16 file.
prefix_settings() {
  cat <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"宋体"="AR PL UMing CN"
"SimSun"="AR PL UMing CN"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
REG
  # Wine looks the links up by the face's full name: captions are bold.
  local face
  for face in Tahoma 'Tahoma Bold'; do
    echo "\"$face\"=hex(7):$(multi_string_hex 'uming.ttc,AR PL UMing CN')"
  done
}
# A REG_MULTI_SZ value in .reg notation: UTF-16 bytes, each string and the
# list ended by a zero character.
multi_string_hex() {
  printf '%s\0' "$@" '' | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//;s/,$//'
}
# Wine's own fonts (Debian's fonts-wine), linked into the prefix's Fonts
# folder: Tahoma for captions, menus and message boxes, Marlett for the
# frame buttons, the system font.
wine_fonts=/usr/share/wine/fonts
# Changed settings above: raise this, and existing prefixes get them on
# their next use (1 was the crash dialog alone).
settings_version=2

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [[ $(cat "$prefix/.rq207-ready" 2>/dev/null) != "$settings_version" ]]; then
  if [[ ! -f $wine_fonts/tahoma.ttf ]]; then
    echo "wine-run.sh: Wine's fonts are missing in $wine_fonts (apt-get install fonts-wine)" >&2
    exit 1
  fi
  {
    # A server left from older settings goes: its desktop was made with them.
    "$wineserver" -k || true
    # The prefix first; a persistent server only after it settled, or
    # services started later (sc start) silently never run.
    [[ -f $prefix/system.reg ]] || "$wine" wineboot --init
    "$wineserver" -w
    { printf '\xff\xfe'; prefix_settings | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE; } \
      >"$prefix/drive_c/rq207-settings.reg"
    "$wine" regedit /S 'C:\rq207-settings.reg'
    ln -sf "$wine_fonts"/* "$prefix/drive_c/windows/Fonts/"
    "$wineserver" -w
  } >>"$log" 2>&1 </dev/null
  echo "$settings_version" >"$prefix/.rq207-ready"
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
