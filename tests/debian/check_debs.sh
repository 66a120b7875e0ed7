#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Debian packages made by packaging/build-debs.sh without
# installing them on this machine:
#   check_debs.sh DEB_DIR VERSION
# the package set and each package's control fields and files, then the
# packages unpacked together into a temporary root (dpkg-deb -x): the
# unpacked rq207sim serves, the unpacked rq207 passes its self-test on it
# with the unpacked library, the unpacked Python module reads a channel, and
# the unpacked rq207-gateway answers a Modbus client.
set -euo pipefail
debs=$(cd "${1:?usage: check_debs.sh DEB_DIR VERSION}" && pwd)
version=${2:?usage: check_debs.sh DEB_DIR VERSION}

me=check_debs
source "$(dirname "$0")/../lib/xsession.sh"
require_programs "$me" groff

arch=$(dpkg --print-architecture)
declare -A package_arch=(
  [librq207-1]=$arch [librq207-dev]=$arch [rq207-tools]=$arch [rq207-gateway]=$arch [rq207test]=$arch
  [python3-rq207]=all
)

shopt -s nullglob
found=()
for deb in "$debs"/*.deb; do found+=("$(dpkg-deb -f "$deb" Package)"); done
[[ $(printf '%s\n' "${found[@]}" | sort) == $(printf '%s\n' "${!package_arch[@]}" | sort) ]] ||
  fail "packages made: ${found[*]}; expected: ${!package_arch[*]}"

deb_of() { echo "$debs/${1}_${version}_${package_arch[$1]}.deb"; }
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
files_of() { dpkg-deb -c "$(deb_of "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }

for package in "${!package_arch[@]}"; do
  [[ -f $(deb_of "$package") ]] || fail "no $(basename "$(deb_of "$package")")"
  [[ $(field "$package" Version) == "$version" ]] || fail "$package has version $(field "$package" Version)"
  [[ -n $(field "$package" Maintainer) && -n $(field "$package" Description) ]] ||
    fail "$package lacks a maintainer or a description"
  listing=$(files_of "$package")
  for doc in copyright changelog.gz; do
    grep -qx "/usr/share/doc/$package/$doc" <<<"$listing" || fail "$package has no /usr/share/doc/$package/$doc"
  done
done

# Each package's own files (a table: package, then the paths it must hold).
while read -r package paths; do
  listing=$(files_of "$package")
  for path in $paths; do
    grep -qx "$path" <<<"$listing" || fail "$package lacks $path"
  done
done <<'TABLE'
librq207-1 /usr/lib/libRQ207.so.1 /usr/lib/libRQ207.so.1.0.0
librq207-dev /usr/include/RQ207.h /usr/lib/libRQ207.so /usr/lib/pkgconfig/rq207.pc /usr/lib/cmake/RQ207/RQ207Config.cmake /usr/lib/cmake/RQ207/RQ207Targets.cmake /usr/share/man/man3/RQ207.3.gz
rq207-tools /usr/bin/rq207 /usr/bin/rq207sim /usr/share/man/man1/rq207.1.gz /usr/share/man/man1/rq207sim.1.gz /usr/share/bash-completion/completions/rq207 /usr/share/bash-completion/completions/rq207sim /usr/lib/systemd/user/rq207sim.service /lib/systemd/system/rq207sim.service
rq207-gateway /usr/bin/rq207-gateway /usr/share/man/man1/rq207-gateway.1.gz /usr/share/bash-completion/completions/rq207-gateway /usr/lib/systemd/user/rq207-gateway.service
rq207test /usr/bin/RQ207Test /usr/share/man/man1/RQ207Test.1.gz /usr/share/applications/RQ207Test.desktop /usr/share/icons/hicolor/48x48/apps/RQ207Test.png /usr/share/doc/RQ207Test/RQ207Test.html
python3-rq207 /usr/lib/python3/dist-packages/rq207/__init__.py /usr/lib/python3/dist-packages/rq207/py.typed
TABLE
# No file in two packages: dpkg refuses to install the second one.
shared=$(for package in "${!package_arch[@]}"; do files_of "$package" | grep -v '/$'; done | sort | uniq -d)
[[ -z $shared ]] || fail "files shipped by more than one package: $shared"
# Stripped, and no debug files left behind in any package.
for package in "${!package_arch[@]}"; do
  ! files_of "$package" | grep -q '^/usr/lib/debug' || fail "$package ships files under /usr/lib/debug"
done
# The simulator's user unit is installed but not enabled for every user: an
# enable in the maintainer script only re-creates links a user made before.
for package in rq207-tools rq207-gateway; do
  postinst=$(dpkg-deb --ctrl-tarfile "$(deb_of $package)" | tar -xO ./postinst 2>/dev/null || true)
  if grep -q -- '--user enable' <<<"$postinst"; then
    grep -q -- '--user debian-installed' <<<"$postinst" || fail "$package enables its user unit for every user"
  fi
done
# The shared simulator's group is made on installation; its system unit is
# neither enabled nor started by it (the administrator chooses /run/rq207's
# server): links are only re-created for an administrator's earlier enable.
postinst=$(dpkg-deb --ctrl-tarfile "$(deb_of rq207-tools)" | tar -xO ./postinst 2>/dev/null || true)
grep -q '^[[:space:]]*addgroup --system --quiet rq207$' <<<"$postinst" || fail "rq207-tools does not create the group rq207"
grep -q "deb-systemd-helper debian-installed 'rq207sim.service'" <<<"$postinst" ||
  fail "rq207-tools enables the system unit rq207sim.service on installation"
! grep -qE "deb-systemd-invoke (start|\\\$_dh_action) 'rq207sim.service'" <<<"$postinst" ||
  fail "rq207-tools starts the system unit rq207sim.service on installation"
grep -q 'adduser' <<<"$(field rq207-tools Depends)" || fail "rq207-tools calls addgroup without depending on adduser"
# The shared object only in the runtime package.
for package in librq207-dev rq207-tools rq207-gateway rq207test python3-rq207; do
  ! files_of "$package" | grep -q 'libRQ207\.so\.1' || fail "$package holds a copy of libRQ207.so.1"
done

# Dependencies: computed from the binaries, so the library's users depend on
# its package through its shlibs file.
shlibs=$(dpkg-deb --ctrl-tarfile "$(deb_of librq207-1)" | tar -xO ./shlibs)
[[ $shlibs == "libRQ207 1 librq207-1 (>= $version)" ]] || fail "librq207-1's shlibs file says '$shlibs'"
for package in rq207-tools rq207-gateway rq207test; do
  depends=$(field "$package" Depends)
  grep -q "librq207-1 (>= $version)" <<<"$depends" || fail "$package does not depend on librq207-1: $depends"
  grep -q 'libc6 (>= ' <<<"$depends" || fail "$package has no computed libc6 dependency: $depends"
done
grep -q 'libqt6widgets6' <<<"$(field rq207test Depends)" || fail "rq207test does not depend on Qt 6 Widgets"
grep -q 'libmodbus5' <<<"$(field rq207-gateway Depends)" || fail "rq207-gateway does not depend on libmodbus5"
grep -q 'libmosquitto1' <<<"$(field rq207-gateway Depends)" || fail "rq207-gateway does not depend on libmosquitto1"
# The panel's Chinese labels need a font with their glyphs, the Song face the
# panel asks for by name first.
grep -q 'fonts-arphic-uming | ' <<<"$(field rq207test Depends)" ||
  fail "rq207test does not depend on the panel's font: $(field rq207test Depends)"
grep -q "librq207-1 (= $version)" <<<"$(field librq207-dev Depends)" || fail "librq207-dev is not tied to its library"
grep -q 'python3' <<<"$(field python3-rq207 Depends)" || fail "python3-rq207 does not depend on python3"
grep -q "librq207-1 (>= $version)" <<<"$(field python3-rq207 Depends)" ||
  fail "python3-rq207 does not depend on librq207-1"
echo "check_debs: ${#found[@]} packages of $version with their files and dependencies"

# --- Unpacked into a temporary root. ---
root=$work/root
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
grep -qx 'ExecStart=/usr/bin/rq207sim.*' "$root/usr/lib/systemd/user/rq207sim.service" ||
  fail "the user unit does not start /usr/bin/rq207sim"
grep -qx 'ExecStart=/usr/bin/rq207-gateway --modbus 127.0.0.1:.*' "$root/usr/lib/systemd/user/rq207-gateway.service" ||
  fail "the gateway's user unit does not start /usr/bin/rq207-gateway on loopback"
# Each package states the project's licence, the text word for word as
# LICENSE has it (the copyright format's " ." lines aside), and its
# changelog is CHANGELOG.md's, this version first with that section's date.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
licence_words() { tr -s ' \n.' ' '; }
wanted_licence=$(sed -n '/^Copyright (c)/,$p' "$source_dir/LICENSE" | tail -n +2 | licence_words)
release_date=$(sed -nE 's/^## [^ ]+ [^ ]+ ([0-9]{4}-[0-9]{2}-[0-9]{2})$/\1/p' "$source_dir/CHANGELOG.md" | head -n1)
wanted_date=$(LC_ALL=C date -R -u -d "$release_date 00:00 UTC")
for package in "${!package_arch[@]}"; do
  copyright=$root/usr/share/doc/$package/copyright
  grep -qx 'License: Expat' "$copyright" || fail "$package's copyright file states no Expat (MIT) licence"
  [[ $(licence_words <"$copyright") == *"$wanted_licence"* ]] ||
    fail "$package's copyright file does not hold the text of LICENSE"
  entry=$(zcat "$root/usr/share/doc/$package/changelog.gz" | sed '/^ -- /q')
  [[ $(head -n1 <<<"$entry") == "rq207 ($version) unstable; urgency=medium" &&
    $(tail -n1 <<<"$entry") == *"  $wanted_date" ]] ||
    fail "$package's changelog does not begin with CHANGELOG.md's $version of $release_date: $entry"
done
system_unit=$root/lib/systemd/system/rq207sim.service
grep -qx 'ExecStart=/usr/bin/rq207sim .*--group rq207' "$system_unit" ||
  fail "the system unit does not serve the group rq207 with /usr/bin/rq207sim"
grep -qx 'RuntimeDirectory=rq207' "$system_unit" || fail "the system unit does not serve /run/rq207"
for unit in "$root/usr/lib/systemd/user/rq207sim.service" "$system_unit"; do
  grep -qx 'Type=notify' "$unit" || fail "$unit does not wait for the simulator's readiness"
done
# Every program has a manual page, every function of the header its page in
# section 3, and every page renders without warnings.
for program in "$root"/usr/bin/*; do
  [[ -e $root/usr/share/man/man1/$(basename "$program").1.gz ]] || fail "no manual page for $(basename "$program")"
done
functions=$(sed -n 's/^RQ207_API .* RQ207_CALL \([A-Za-z0-9_]*\)(.*/\1/p' "$root/usr/include/RQ207.h")
[[ -n $functions ]] || fail "found no function declarations in the packaged RQ207.h"
for function in $functions; do
  [[ -e $root/usr/share/man/man3/$function.3.gz ]] || fail "librq207-dev has no manual page for $function"
done
for page in "$root"/usr/share/man/man1/*.1.gz "$root"/usr/share/man/man3/*.3.gz; do
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done
# One version everywhere: the pkg-config file and the CMake package too.
pc_version=$(PKG_CONFIG_PATH=$root/usr/lib/pkgconfig pkg-config --modversion rq207)
[[ $pc_version == "$version" ]] || fail "rq207.pc says version $pc_version"
grep -qF "set(PACKAGE_VERSION \"$version\")" "$root/usr/lib/cmake/RQ207/RQ207ConfigVersion.cmake" ||
  fail "the CMake package's version is not $version"

# The tool finds the unpacked library through its RUNPATH, not the host's.
resolved=$(ldd "$root/usr/bin/rq207" | awk '$1 == "libRQ207.so.1" {print $3}' | xargs -r realpath -s)
[[ $resolved == "$root/usr/lib/libRQ207.so.1" ]] || fail "unpacked rq207 loads libRQ207.so.1 from '$resolved'"

start_simulator "$root/usr/bin/rq207sim" --devices 1 --info "unpacked card"
selftest=$("$root/usr/bin/rq207" selftest 2>&1) || fail "unpacked rq207 selftest failed: $selftest"
echo "check_debs: unpacked rq207 selftest: $(tail -n1 <<<"$selftest")"

read_back=$(cd / && LD_LIBRARY_PATH=$root/usr/lib PYTHONPATH=$root/usr/lib/python3/dist-packages \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import rq207, sys
assert rq207.__file__.startswith(sys.argv[1]), rq207.__file__
with rq207.open(0) as card:
    card.outputs[2] = 0xA6
    print(card.info, hex(card.inputs[2]))
' "$root") || fail "the unpacked Python module failed"
[[ $read_back == "unpacked card 0xa6" ]] || fail "the unpacked Python module read '$read_back'"
echo "check_debs: unpacked Python module read channel 2: $read_back"

# The unpacked gateway in front of the same simulator, asked by pymodbus for
# the channel the Python module wrote.
gateway_out=$work/gateway.out
"$root/usr/bin/rq207-gateway" --modbus 127.0.0.1:0 >"$gateway_out" 2>"$work/gateway.log" &
gateway_pid=$!
for _ in $(seq 100); do grep -q 'Modbus TCP on' "$gateway_out" && break; sleep 0.05; done
port=$(sed -n 's/.*Modbus TCP on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$gateway_out")
[[ -n $port ]] || fail "the unpacked rq207-gateway did not start: $(cat "$work/gateway.log")"
modbus_read=$(/usr/bin/python3 -c '
import sys
from pymodbus.client import ModbusTcpClient
client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=3, retries=0)
assert client.connect()
print(hex(client.read_input_registers(2, 1, slave=1).registers[0]))
' "$port") || fail "no Modbus answer from the unpacked rq207-gateway: $(cat "$work/gateway.log")"
kill "$gateway_pid"
wait "$gateway_pid" || fail "the unpacked rq207-gateway did not stop cleanly"
[[ $modbus_read == 0xa6 ]] || fail "the unpacked rq207-gateway read '$modbus_read'"
echo "check_debs: unpacked rq207-gateway answered input register 2: $modbus_read"
