#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves the README's test command on a brand-new minimal Debian 12, where a
# missing install step shows (the developers' and CI's machines come with
# more packages preinstalled and hide it): makes a `debootstrap
# --variant=minbase bookworm` root, clones the committed tree (HEAD, not the
# work tree's changes) into it, runs `bash .ci/run` there as root, prints the
# summary and removes the root.
#
#   scripts/check-fresh-debian.sh [--setup-only] [--keep] [--mirror URL]
#
# Slow (about half an hour on 2 cores, most of it the test command itself)
# and not part of the test command. --setup-only runs just scripts/setup.sh
# there and checks that every program the scripts check for is then present
# (a few minutes): the quick check after a change to the install list.
# After the test command, the .debs it made are installed into a minimal root
# of their own and the packaged panel is compared with docs/panel.png
# (tests/debian/check_packaged_panel.sh). Needs root and the network to Debian's
# mirror. The whole log stays in build/fresh-debian.log; --keep leaves the
# root in place for a look (its path is printed) instead of removing it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/require.sh
source scripts/lib/debian-root.sh

keep=false
setup_only=false
mirror=http://deb.debian.org/debian
while (($#)); do
  case $1 in
    --keep) keep=true ;;
    --setup-only) setup_only=true ;;
    --mirror) mirror=${2:?--mirror needs a URL}; shift ;;
    *) echo "usage: scripts/check-fresh-debian.sh [--setup-only] [--keep] [--mirror URL]" >&2; exit 2 ;;
  esac
  shift
done
[[ $(id -u) -eq 0 ]] || { echo "check-fresh-debian: run as root (debootstrap and chroot need it)" >&2; exit 2; }
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi
require_programs check-fresh-debian debootstrap git chroot mount umount

source_tree=$PWD
log=$source_tree/build/fresh-debian.log
mkdir -p "$(dirname "$log")"
root=$(mktemp -d /var/tmp/rq207-fresh-debian.XXXXXX)
# mktemp makes it 0700; as the root directory of a system it must let every
# user through (the tests run programs as other users).
chmod 0755 "$root"

# Every mount under the root, deepest first.
mounts_under_root() { awk -v r="$root/" 'index($2 "/", r) == 1 {print $2}' /proc/self/mounts | sort -r; }
unmount_all() {
  local m
  for m in $(mounts_under_root); do umount -l "$m" 2>/dev/null || true; done
}
cleanup() {
  unmount_all
  if [[ -n $(mounts_under_root) ]]; then
    echo "check-fresh-debian: $root still has mounts; not removing it" >&2
  elif $keep; then
    echo "check-fresh-debian: the root is kept in $root"
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT

started=$SECONDS
echo "check-fresh-debian: debootstrap --variant=minbase bookworm into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 ||
  { tail -n 20 "$log" >&2; echo "check-fresh-debian: debootstrap failed (log: $log)" >&2; exit 1; }

debian_root_configure "$root" "$mirror"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/dev/shm"

git clone -q --no-hardlinks "$source_tree" "$root/root/rq207"
commit=$(git -C "$source_tree" rev-parse --short HEAD)
if $setup_only; then
  what='bash scripts/setup.sh && source scripts/lib/require.sh &&
    require_programs check-fresh-debian "${!rq207_program_package[@]}" &&
    echo "check-fresh-debian: every program the scripts need is installed"'
  echo "check-fresh-debian: running scripts/setup.sh on commit $commit"
else
  what='bash .ci/run'
  echo "check-fresh-debian: running 'bash .ci/run' on commit $commit"
fi
status=0
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c "cd /root/rq207 && $what" >>"$log" 2>&1 || status=$?

$setup_only && tail -n 3 "$log"
echo "check-fresh-debian: ended with status $status after $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
sed -n '/^=== summary ===$/,$p' "$log"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*' "$log" || true

# The packages the test command made there, installed into a minimal root of
# their own with nothing but their dependencies: the panel as a user of
# them sees it, compared with the README's picture. Not in the test command:
# it needs root and Debian's mirror, and a minbase root (made once under
# build/debian-root: 8 minutes here, then seconds).
debs=$root/root/rq207/build/default/debs
if ! $setup_only && [[ -d $debs ]]; then
  panel_started=$SECONDS
  panel_status=0
  clone=$root/root/rq207
  bash "$clone/tests/debian/check_packaged_panel.sh" "$debs" "$clone/docs/panel.png" \
    "$source_tree/build/debian-root" >>"$log" 2>&1 || panel_status=$?
  grep '^check_packaged_panel: ' "$log" | tail -n 4
  echo "check-fresh-debian: the packaged panel check ended with status $panel_status after $((SECONDS - panel_started)) s"
  ((status != 0)) || status=$panel_status
fi
echo "check-fresh-debian: whole log in $log"
exit "$status"
