#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and checks the RQ207Test part:
# program, desktop entry, icons, help page and the simulator's user unit;
# then runs the installed program in Xvfb against the installed rq207sim:
# it opens device 0, carries its icon, and F1 asks the desktop's opener
# (a stand-in xdg-open that notes its arguments) for the installed help
# page at the panel's topic. SIGTERM ends it. Both the built and the
# installed program have a RUNPATH without empty entries.
set -euo pipefail
build=${1:?build dir}

me=check_tool_install
source "$(dirname "$0")/../lib/xsession.sh"
require_programs "$me" cmake identify readelf desktop-file-validate xdotool xprop

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/RQ207Test bin/rq207sim share/applications/RQ207Test.desktop \
  share/icons/hicolor/36x36/apps/RQ207Test.png share/icons/hicolor/48x48/apps/RQ207Test.png \
  share/doc/RQ207Test/RQ207Test.html share/doc/RQ207Test/panel.png share/doc/RQ207Test/about.png \
  lib/systemd/user/rq207sim.service; do
  [[ -e $prefix/$f ]] || fail "missing $f"
done
for size in 36 48; do
  got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/RQ207Test.png")
  [[ $got == "${size}x${size}" ]] || fail "the ${size}x${size} icon is $got"
done
grep -qx "ExecStart=$prefix/bin/rq207sim.*" "$prefix/lib/systemd/user/rq207sim.service" ||
  fail "the user unit does not start the installed rq207sim"

entry=$prefix/share/applications/RQ207Test.desktop
desktop-file-validate "$entry" || fail "desktop entry does not validate"
for line in 'Type=Application' 'Exec=RQ207Test' 'Icon=RQ207Test' 'Name[zh_CN]=RQ207客户测试程序' \
  'X-RQ207-FileVersion=1.0.0.1'; do
  grep -qxF "$line" "$entry" || fail "desktop entry lacks $line"
done
# The English comment is English: the Chinese product name belongs to the
# Windows version resource (the X-RQ207- keys), not to what a desktop shows.
comment=$(sed -n 's/^Comment=//p' "$entry")
[[ $comment == *RQ207* ]] && ! LC_ALL=C grep -q '[^ -~]' <<<"$comment" ||
  fail "desktop entry's Comment is not plain English: '$comment'"
echo "check_tool_install: files, icons (36, 48), help page, unit and desktop entry are fine"

# The program finds the library through one relative RUNPATH, in the build
# tree as installed, and no entry is empty (the loader reads an empty entry
# as the current directory).
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p'; }
for program in "$build/RQ207Test/RQ207Test" "$prefix/bin/RQ207Test"; do
  got=$(runpath "$program")
  [[ $got == '$ORIGIN/../lib' ]] || fail "$program has RUNPATH '$got', expected '\$ORIGIN/../lib'"
done
echo "check_tool_install: the RUNPATH of the built and the installed program is \$ORIGIN/../lib"

# --- The installed program. ---
start_xvfb
start_simulator "$prefix/bin/rq207sim" --devices 1

mkdir "$work/opener"
cat >"$work/opener/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >"$work/opened.tmp" && mv "$work/opened.tmp" "$work/opened"
STUB
chmod +x "$work/opener/xdg-open"

(cd / && PATH=$work/opener:$PATH exec "$prefix/bin/RQ207Test") >"$work/tool.log" 2>&1 &
tool_pid=$!
pids+=($tool_pid)
wait_for xdotool search --onlyvisible --name 'RQ207客户测试程序' || fail "panel did not appear: $(cat "$work/tool.log")"
win=$(xdotool search --onlyvisible --name 'RQ207客户测试程序' | head -n1)
connections=$(sim_state "$prefix/bin/rq207sim" 0 .connections)
[[ $connections == 1 ]] || fail "device 0 has $connections connections, expected 1"
xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (36 x 36)' || fail "the window carries no 36 x 36 icon"
echo "check_tool_install: the installed RQ207Test runs, holds device 0 and carries its icon"

xdotool windowfocus --sync "$win" key F1
wait_for test -s "$work/opened" || fail "F1 opened nothing: $(cat "$work/tool.log")"
expected="file://$prefix/share/doc/RQ207Test/RQ207Test.html#HIDD_PANEL"
[[ $(cat "$work/opened") == "$expected" ]] || fail "F1 opened '$(cat "$work/opened")', expected '$expected'"
echo "check_tool_install: F1 opens $expected"

kill -TERM "$tool_pid"
wait_gone "$tool_pid" || fail "RQ207Test did not end on SIGTERM"
device0_free() { [[ $(sim_state "$prefix/bin/rq207sim" 0 .connections) == 0 ]]; }
wait_for device0_free || fail "device 0 still held"
echo "check_tool_install: passed"
