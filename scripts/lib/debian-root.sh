# SPDX-License-Identifier: MIT
# Sourced by the scripts that try the project on a minimal Debian 12 root
# made by debootstrap. Making that root takes minutes and Debian's mirror, so
# it is made once and kept under build/; every use gets a throw-away copy of
# it (an overlay: the kept root is never written) with the mounts a program
# needs, and leaves nothing behind. Needs root.
#
#   debian_root_make CACHE_DIR ROOT_DIR [MIRROR]   a fresh copy in ROOT_DIR
#   debian_root_configure ROOT_DIR MIRROR          sources and mounts of any root
#   debian_root_run ROOT_DIR COMMAND...            runs COMMAND there as root
#   debian_root_remove ROOT_DIR                    unmounts and removes it
#
# The copy shares the host's /tmp (for the X server's socket and the
# programs' private runtime directories) and /dev; everything else is the
# root's own.

debian_root_mirror=http://deb.debian.org/debian

# The kept minbase root, made on first use.
debian_root_minbase() {
  local cache=$1 mirror=$2
  local minbase=$cache/minbase
  if [[ ! -e $minbase/.complete ]]; then
    rm -rf "$minbase" "$minbase.partial"
    mkdir -p "$cache"
    echo "debian-root: debootstrap --variant=minbase bookworm into $minbase (once; a few minutes)" >&2
    debootstrap --variant=minbase bookworm "$minbase.partial" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
      { tail -n 20 "$cache/debootstrap.log" >&2; echo "debian-root: debootstrap failed" >&2; return 1; }
    mv "$minbase.partial" "$minbase"
    touch "$minbase/.complete"
  fi
  echo "$minbase"
}

# debian_root_configure ROOT MIRROR: what every root made by debootstrap
# needs before apt and programs run in it: Debian 12's package sources, the
# host's name servers, and /proc, /sys and /dev. /tmp is the caller's choice.
debian_root_configure() {
  local root=$1 mirror=$2
  # What a Debian 12 installation has: the point releases and security updates.
  cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
}

debian_root_make() {
  local cache=$1 root=$2 mirror=${3:-$debian_root_mirror}
  local minbase
  minbase=$(debian_root_minbase "$cache" "$mirror") || return 1
  mkdir -p "$root.upper" "$root.work" "$root"
  mount -t overlay overlay -o "lowerdir=$minbase,upperdir=$root.upper,workdir=$root.work" "$root"
  chmod 0755 "$root"
  debian_root_configure "$root" "$mirror"
  mount --rbind /tmp "$root/tmp"
}

debian_root_run() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${DISPLAY:+DISPLAY=$DISPLAY} ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR} "$@"
}

debian_root_remove() {
  local root=$1 m
  [[ -n $root && -d $root ]] || return 0
  for m in $(awk -v r="$root" '$2 == r || index($2, r "/") == 1 {print $2}' /proc/self/mounts | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
  if awk -v r="$root" '$2 == r || index($2, r "/") == 1 {found = 1} END {exit !found}' /proc/self/mounts; then
    echo "debian-root: $root still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$root" "$root.upper" "$root.work"
}
