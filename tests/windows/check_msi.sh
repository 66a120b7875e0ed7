#!/usr/bin/env bash
# Makes the installer of a Windows build and checks it under Wine:
#   check_msi.sh BUILD_DIR RUNNER...
# RUNNER runs a Windows program in the prefix the simulator driver is
# installed in (wine-run.sh PREFIX). `msiexec /i /qn` must put exactly the
# zip's files under Program Files\RQ207, a Start-menu shortcut to the panel
# and an entry in Programs and Features with the project's version; the
# installed rq207.exe must read device 0 of the driver; `msiexec /x /qn`
# must take every file, folder and key away again.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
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

msi=$(bash "$source_dir/packaging/windows/make-msi.sh" "$build" "$work/out" | tail -n1)
[[ -f $msi ]] || fail "make-msi.sh made no installer"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $(basename "$msi") == RQ207-$version-win@(32|64).msi ]] || fail "installer named $(basename "$msi")"
staged=$build/msi-stage/files
echo "check_msi: made $(basename "$msi")"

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

[[ ! -e $install_dir ]] || fail "$install_dir exists before the installation"
before=$(snapshot)
[[ -z $(arp_entries) ]] || fail "Programs and Features lists RQ207 before the installation"

msi_windows=$(run winepath -w "$msi" | tr -d '\r')
run msiexec /i "$msi_windows" /qn || fail "msiexec /i failed with status $?"

# Exactly the zip's files, byte for byte.
installed=$(cd "$install_dir" && find . -type f -printf '%P\n' | LC_ALL=C sort)
wanted=$(cd "$staged" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[[ $installed == "$wanted" ]] ||
  fail "installed files differ from the zip's: $(diff <(echo "$wanted") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"
while read -r file; do
  cmp -s "$staged/$file" "$install_dir/$file" || fail "$file differs from the built one"
done <<<"$wanted"
echo "check_msi: installed $(wc -l <<<"$installed") files under ${install_dir#"$drive_c/"}"

# A per-machine package (ALLUSERS=1) puts it into the common Start menu;
# Wine's msiexec puts it into the user's.
shortcuts=("$drive_c"/ProgramData/Microsoft/Windows/'Start Menu'/Programs/RQ207/RQ207Test.lnk
  "$drive_c"/users/*/AppData/Roaming/Microsoft/Windows/'Start Menu'/Programs/RQ207/RQ207Test.lnk)
shortcut=
for candidate in "${shortcuts[@]}"; do [[ -f $candidate ]] && shortcut=$candidate; done
[[ -n $shortcut ]] || fail "no Start-menu shortcut RQ207\\RQ207Test.lnk"
strings -a -el "$shortcut" | grep -qi 'RQ207\\bin\\RQ207Test.exe' ||
  strings -a "$shortcut" | grep -qi 'RQ207\\bin\\RQ207Test.exe' ||
  fail "the shortcut does not point at bin\\RQ207Test.exe"

# Where the Python module looks for the installed RQ207.dll.
recorded=$(run reg query 'HKLM\Software\RQ207' /v InstallDir "$registry_view" 2>/dev/null | tr -d '\r' |
  sed -n 's/.*InstallDir *REG_SZ *//p')
[[ $(run winepath -u "$recorded" 2>/dev/null | tr -d '\r') == "$install_dir"/ ]] ||
  fail "HKLM\\Software\\RQ207 InstallDir is '$recorded'"
entries=$(arp_entries)
grep -q "version $version\$" <<<"$entries" ||
  fail "Programs and Features has no RQ207 $version: '$entries'"
echo "check_msi: Start-menu shortcut and Programs and Features entry RQ207 $version are there"

output=$(run "$install_dir/bin/rq207.exe" info 2>&1) || fail "installed rq207.exe info failed: $output"
grep -q 'RQ207 simulated card' <<<"$output" || fail "installed rq207.exe info printed: $output"
echo "check_msi: installed bin/rq207.exe info: $output"

run msiexec /x "$msi_windows" /qn || fail "msiexec /x failed with status $?"
after=$(snapshot)
[[ $after == "$before" ]] ||
  fail "the uninstallation left: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
[[ -z $(arp_entries) ]] || fail "Programs and Features still lists RQ207"
for key in 'HKLM\Software\RQ207' 'HKCU\Software\RQ207'; do
  ! key_exists "$key" || fail "$key is still there"
done
echo "check_msi: msiexec /x removed every file, folder and key"
