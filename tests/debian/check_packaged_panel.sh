#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packaged panel as a user of a minimal Debian 12 gets it: the .debs
# installed with apt into a fresh minbase root, with their declared
# dependencies and nothing else (no recommends, none of this machine's
# fonts), then the installed RQ207Test run there against the installed
# rq207sim, clicked through the end-to-end test (tests/e2e/panel_e2e.sh) in
# an Xvfb of this machine, and its window compared with the README's picture
# of the panel, docs/panel.png. A label drawn in a fallback font, or as boxes
# for want of one, shows as thousands of changed pixels.
#
#   check_packaged_panel.sh DEB_DIR REFERENCE_PNG [CACHE_DIR]
#
# Needs root and Debian's mirror. The minbase root is made once with
# debootstrap and kept in CACHE_DIR (default build/debian-root, about 200 MB;
# making it took 8 minutes here), the packages apt downloads are kept beside
# it; each run works on a throw-away overlay of it.
set -euo pipefail
debs=$(cd "${1:?usage: check_packaged_panel.sh DEB_DIR REFERENCE_PNG [CACHE_DIR]}" && pwd)
reference=$(realpath "${2:?usage: check_packaged_panel.sh DEB_DIR REFERENCE_PNG [CACHE_DIR]}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cache=$(realpath -m "${3:-$source_dir/build/debian-root}")

me=check_packaged_panel
source "$source_dir/scripts/lib/require.sh"
source "$source_dir/scripts/lib/debian-root.sh"
require_programs "$me" debootstrap chroot mount umount compare Xvfb xdotool import convert
[[ $(id -u) -eq 0 ]] || { echo "$me: run as root (debootstrap, mount and chroot need it)" >&2; exit 2; }

scratch=$(mktemp -d /var/tmp/rq207-packaged-panel.XXXXXX)
root=$scratch/root
trap 'debian_root_remove "$root"; rm -rf --one-file-system "$scratch"' EXIT
fail() {
  echo "$me: $*" >&2
  exit 1
}

started=$SECONDS
debian_root_make "$cache" "$root"
mkdir -p "$cache/apt-archives" "$root/var/cache/apt/archives"
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
mkdir -p "$root/root/debs"
cp "$debs"/librq207-1_*.deb "$debs"/rq207-tools_*.deb "$debs"/rq207test_*.deb "$root/root/debs/"
log=$scratch/apt.log
if ! debian_root_run "$root" bash -c 'export DEBIAN_FRONTEND=noninteractive &&
    apt-get update -q && apt-get install -y -q --no-install-recommends /root/debs/*.deb' >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  fail "apt-get could not install the packages"
fi
echo "$me: installed $(ls "$root/root/debs" | tr '\n' ' ')with their dependencies in $((SECONDS - started)) s"
fonts=$(debian_root_run "$root" dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' 'fonts-*' 2>/dev/null |
  awk '$1 == "ii" {print $2}' | sort | tr '\n' ' ')
echo "$me: font packages in the root: $fonts"

# The programs of the root, for the end-to-end test: run in the root with the
# display and the private runtime directory the test gives them.
for program in RQ207Test rq207sim; do
  cat >"$scratch/$program" <<WRAPPER
#!/usr/bin/env bash
exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/bin:/bin \\
  DISPLAY="\$DISPLAY" XDG_RUNTIME_DIR="\$XDG_RUNTIME_DIR" QT_QPA_PLATFORM=xcb /usr/bin/$program "\$@"
WRAPPER
  chmod +x "$scratch/$program"
done

shot=$scratch/panel.png
bash "$source_dir/tests/e2e/panel_e2e.sh" "$scratch/RQ207Test" "$scratch/rq207sim" "$shot" ||
  fail "the installed panel failed the end-to-end test"
# On a difference the picture is kept for a person to look at.
differs() {
  cp "$shot" /tmp/check_packaged_panel_failure.png
  fail "the installed panel $* (picture: /tmp/check_packaged_panel_failure.png)"
}
size=$(identify -format '%wx%h' "$shot") reference_size=$(identify -format '%wx%h' "$reference")
[[ $size == "$reference_size" ]] || differs "is $size, $(basename "$reference") $reference_size"
changed=$(compare -metric AE "$shot" "$reference" null: 2>&1 || true)
[[ $changed == 0 ]] || differs "differs from $(basename "$reference") in $changed pixels"
echo "$me: the installed panel is pixel for pixel $(basename "$reference") (after $((SECONDS - started)) s)"
