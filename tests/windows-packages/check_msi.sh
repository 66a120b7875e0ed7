#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the installer of a Windows build and checks it under Wine:
#   check_msi.sh BUILD_DIR RUNNER...
# RUNNER runs a Windows program in the prefix the simulator driver is
# installed in (wine-run.sh PREFIX). `msiexec /i /qn` must put exactly the
# zip's files under Program Files\RQ207, the Start-menu shortcuts (the
# command prompt's runs the installed rq207.exe) and one entry in Programs
# and Features with the project's version; the installed rq207.exe must read
# device 0 of the driver. An installer of a newer version must replace it
# (one entry, its files), the older one must then be refused, and
# `msiexec /x /qn` must remove the simulator driver, running as the test
# installed it, and take every file, folder and key away. The driver is
# installed again at the end, as the test fixture had it.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/scripts/lib/require.sh"
require_programs check_msi msiinfo strings
build=$(cd "${1:?usage: check_msi.sh BUILD_DIR RUNNER...}" && pwd)
shift
runner=("$@")
((${#runner[@]})) || { echo "check_msi: no runner given" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_msi: $*" >&2
  exit 1
}
run() { env -u WINEPATH "${runner[@]}" "$@"; }

# This version's installer, and a newer one of the same files (the fourth
# field raised: the field Windows Installer itself does not compare).
msi=$(bash "$source_dir/packaging/windows/make-msi.sh" "$build" "$work/out" | tail -n1)
[[ -f $msi ]] || fail "make-msi.sh made no installer"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $(basename "$msi") == RQ207-$version-win@(32|64).msi ]] || fail "installer named $(basename "$msi")"
newer_version=${version%.*}.$((${version##*.} + 1))
newer_msi=$(bash "$source_dir/packaging/windows/make-msi.sh" "$build" "$work/newer" "$newer_version" | tail -n1)
[[ -f $newer_msi ]] || fail "make-msi.sh made no installer of $newer_version"
staged=$build/msi-stage/files
echo "check_msi: made $(basename "$msi") and $(basename "$newer_msi")"
# A refused downgrade says why and what to do (msiexec /qn shows it to no
# one, so it is read from the package).
conditions=$(msiinfo export "$msi" LaunchCondition)
grep -q 'newer version of RQ207 is installed.*uninstall RQ207 first' <<<"$conditions" ||
  fail "the installer has no message for a refused downgrade: $conditions"

# The simulator driver the fixture installed, from the build tree; the
# uninstallation removes it, so it is installed again at the end whatever
# happens. A check that failed half-way leaves no RQ207 installed for the
# next run either.
build_simulator=$build/simulator/windows/rq207sim.exe
driver_state() { run "$1" ping 2>&1 | tr -d '\r' || true; }
clean_up() {
  if [[ -n ${install_dir:-} && -e $install_dir ]]; then
    for package in "$newer_msi" "$msi"; do
      run msiexec /x "$(run winepath -w "$package" | tr -d '\r')" /qn >/dev/null 2>&1 || true
    done
  fi
  driver_state "$build_simulator" | grep 'serving' >/dev/null ||
    run "$build_simulator" install --devices 2 >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap clean_up EXIT

drive_c=$(run winepath -u 'C:\' | tr -d '\r')
drive_c=${drive_c%/}
[[ -d $drive_c ]] || fail "no drive C: at '$drive_c'"
if [[ $msi == *win32.msi && -d "$drive_c/Program Files (x86)" ]]; then
  install_dir="$drive_c/Program Files (x86)/RQ207"
  registry_view=/reg:32
else
  install_dir="$drive_c/Program Files/RQ207"
  registry_view=/reg:64
fi
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# What the installer may touch, listed before and after; other tests use the
# prefix at the same time, so only these places are compared. A 32-bit
# prefix has no Program Files (x86), so only the places that exist are
# listed.
snapshot() {
  (
    cd "$drive_c"
    places=()
    for place in 'Program Files' 'Program Files (x86)' 'ProgramData/Microsoft/Windows/Start Menu' \
      users/*/AppData/Roaming/Microsoft/Windows/'Start Menu'; do
      [[ -e $place ]] && places+=("$place")
    done
    find "${places[@]}" | LC_ALL=C sort
  )
}
# The Programs and Features entries named RQ207, as "KEY version VERSION".
arp_entries() {
  run reg query "$uninstall_key" /s "$registry_view" 2>/dev/null | tr -d '\r' |
    awk 'function entry() { if (name == "RQ207") print key " version " version }
         /^HKEY/ { entry(); key = $0; name = ""; version = "" }
         $1 == "DisplayName" { name = $3 }
         $1 == "DisplayVersion" { version = $3 }
         END { entry() }'
}
key_exists() { run reg query "$1" "$registry_view" >/dev/null 2>&1; }

# Installs (msiexec /i /qn) one of the installers; its status is msiexec's.
msi_install() { run msiexec /i "$(run winepath -w "$1" | tr -d '\r')" /qn; }

# The installed tree is exactly the staged files, byte for byte, and
# Programs and Features has exactly one RQ207, of VERSION.
check_installed() {
  local version=$1 installed wanted entries
  installed=$(cd "$install_dir" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  wanted=$(cd "$staged" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  [[ $installed == "$wanted" ]] ||
    fail "installed files differ from the zip's: $(diff <(echo "$wanted") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"
  while read -r file; do
    cmp -s "$staged/$file" "$install_dir/$file" || fail "$file differs from the built one"
  done <<<"$wanted"
  entries=$(arp_entries)
  [[ $(wc -l <<<"$entries") == 1 && $entries == *" version $version" ]] ||
    fail "Programs and Features should list one RQ207 $version, it lists: '$entries'"
  echo "check_msi: $(wc -l <<<"$installed") files under ${install_dir#"$drive_c/"}, one entry RQ207 $version"
}

[[ ! -e $install_dir ]] || fail "$install_dir exists before the installation"
before=$(snapshot)
[[ -z $(arp_entries) ]] || fail "Programs and Features lists RQ207 before the installation"
[[ $(driver_state "$build_simulator") == *serving* ]] || fail "the simulator driver is not running before the test"

# --- This version. ---
msi_install "$msi" || fail "msiexec /i $(basename "$msi") failed with status $?"
check_installed "$version"

# The Start menu: each shortcut and what it opens. A per-machine package
# (ALLUSERS=1) puts them into the common Start menu; Wine's msiexec puts
# them into the user's.
shortcut() {
  local candidate found=
  for candidate in "$drive_c"/ProgramData/Microsoft/Windows/'Start Menu'/Programs/RQ207/"$1.lnk" \
    "$drive_c"/users/*/AppData/Roaming/Microsoft/Windows/'Start Menu'/Programs/RQ207/"$1.lnk"; do
    [[ -f $candidate ]] && found=$candidate
  done
  echo "$found"
}
# A .lnk holds its strings in UTF-16 or in the ANSI code page.
shortcut_strings() { strings -a -el "$1"; strings -a "$1"; }
while IFS='|' read -r name target; do
  link=$(shortcut "$name")
  [[ -n $link ]] || fail "no Start-menu shortcut RQ207\\$name.lnk"
  texts=$(shortcut_strings "$link")
  grep -qiF "$target" <<<"$texts" || fail "the shortcut $name does not point at $target"
done <<'TABLE'
RQ207Test|RQ207\bin\RQ207Test.exe
RQ207Test help|RQ207\bin\RQ207Test.html
RQ207 first steps|RQ207\README.txt
RQ207 licence|RQ207\LICENSE.txt
RQ207 command prompt|cmd.exe
TABLE
# The command prompt, run with the shortcut's own arguments and fed two
# commands: the installed rq207.exe is on its PATH (with no WINEPATH) and
# reads the driver.
texts=$(shortcut_strings "$(shortcut 'RQ207 command prompt')")
arguments=$(grep -o -m1 '/k .*' <<<"$texts" || true)
[[ -n $arguments ]] || fail "the command prompt's shortcut has no /k arguments"
printf '@cmd.exe %s\r\n' "$arguments" >"$work/prompt.cmd"
prompt=$(printf 'rq207 info\r\nexit\r\n' | run cmd /c "$(run winepath -w "$work/prompt.cmd" | tr -d '\r')" 2>&1 |
  tr -d '\r')
grep -q "rq207 $version" <<<"$prompt" && grep -q 'RQ207 simulated card' <<<"$prompt" ||
  fail "the command prompt (cmd.exe $arguments) did not run the installed rq207.exe: $prompt"
echo "check_msi: Start-menu shortcuts are there; the command prompt runs rq207 info"

# Where the Python module looks for the installed RQ207.dll.
recorded=$(run reg query 'HKLM\Software\RQ207' /v InstallDir "$registry_view" 2>/dev/null | tr -d '\r' |
  sed -n 's/.*InstallDir *REG_SZ *//p')
[[ $(run winepath -u "$recorded" 2>/dev/null | tr -d '\r') == "$install_dir"/ ]] ||
  fail "HKLM\\Software\\RQ207 InstallDir is '$recorded'"

output=$(run "$install_dir/bin/rq207.exe" info 2>&1) || fail "installed rq207.exe info failed: $output"
grep -q 'RQ207 simulated card' <<<"$output" || fail "installed rq207.exe info printed: $output"
echo "check_msi: installed bin/rq207.exe info: $output"

# --- A newer version replaces it: one entry, its files. Removing the older
# version removed the simulator driver too (its rq207sim.exe is gone), so
# the driver is installed again from the installed folder, as a user would.
msi_install "$newer_msi" || fail "msiexec /i $(basename "$newer_msi") over $version failed with status $?"
check_installed "$newer_version"
state=$(driver_state "$build_simulator")
grep -q 'not installed' <<<"$state" || fail "after the upgrade the simulator driver says: $state"
output=$(run "$install_dir/simulator/rq207sim.exe" install --devices 2 2>&1) ||
  fail "the installed rq207sim.exe could not install the driver: $output"
output=$(run "$install_dir/bin/rq207.exe" info 2>&1) || fail "rq207.exe info after the upgrade failed: $output"
echo "check_msi: $newer_version replaced $version; the driver was removed with it and installs again"

# --- The older version over the newer one is refused, and changes nothing.
if msi_install "$msi"; then fail "$(basename "$msi") installed over $newer_version"; fi
check_installed "$newer_version"
state=$(driver_state "$build_simulator")
grep -q 'serving' <<<"$state" || fail "the refused downgrade touched the simulator driver: $state"
echo "check_msi: $version over $newer_version is refused"

# --- Uninstalling, with the simulator driver running: the driver is
# stopped and removed (service and file), and nothing else is left.
run msiexec /x "$(run winepath -w "$newer_msi" | tr -d '\r')" /qn || fail "msiexec /x failed with status $?"
state=$(driver_state "$build_simulator")
grep -q 'not installed' <<<"$state" || fail "after the uninstallation the simulator driver says: $state"
! key_exists 'HKLM\SYSTEM\CurrentControlSet\Services\rq207sim' || fail "the driver's service is still registered"
driver_file=$(run winepath -u 'C:\windows\system32\drivers\rq207sim.sys' | tr -d '\r')
[[ ! -e $driver_file ]] || fail "the driver file $driver_file is still there"
after=$(snapshot)
[[ $after == "$before" ]] ||
  fail "the uninstallation left: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
[[ -z $(arp_entries) ]] || fail "Programs and Features still lists RQ207"
for key in 'HKLM\Software\RQ207' 'HKCU\Software\RQ207'; do
  ! key_exists "$key" || fail "$key is still there"
done
echo "check_msi: msiexec /x removed the simulator driver and every file, folder and key"
