#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages from an existing build tree (no compiling):
#   packaging/build-debs.sh BUILD_DIR OUTPUT_DIR
# The debian/ folder is copied into BUILD_DIR/debian-packaging and debhelper
# runs there, so the source tree stays untouched. The version is the build's
# project version; OUTPUT_DIR receives the .debs (old ones removed).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build dir}" && pwd)
output=${2:?output dir}
source "$source_dir/scripts/lib/require.sh"
require_programs build-debs cmake dh dpkg-deb python3

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || {
  echo "build-debs: no project version in $build/CMakeCache.txt" >&2
  exit 1
}

stage=$build/debian-packaging
rm -rf "$stage"
mkdir -p "$stage" "$output"
output=$(cd "$output" && pwd)
rm -f "$output"/*.deb
cp -r "$source_dir/packaging/debian" "$stage/debian"

# The changelog from the project's CHANGELOG.md, whose newest section must
# be this version.
python3 "$source_dir/packaging/debian/make-changelog.py" "$source_dir/CHANGELOG.md" \
  "$stage/debian/control" "$version" >"$stage/debian/changelog"
rm "$stage/debian/make-changelog.py"
# The copyright file with the licence text of LICENSE, in the format's
# form: each line indented by one space, an empty line written " .".
licence_text=$(sed -n '/^Copyright (c)/,$p' "$source_dir/LICENSE" | tail -n +2 | sed -e '/./,$!d' \
  -e 's/^$/./' -e 's/^/ /')
while IFS= read -r line; do
  [[ $line == @LICENSE_TEXT@ ]] && printf '%s\n' "$licence_text" || printf '%s\n' "$line"
done <"$stage/debian/copyright.in" >"$stage/debian/copyright"
rm "$stage/debian/copyright.in"
# Files get the date of the source's last commit, so a rebuild of the same
# source makes the same packages.
stamp=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)

cd "$stage"
export RQ207_BUILD_DIR=$build RQ207_SOURCE_DIR=$source_dir RQ207_DEB_DIR=$output
export SOURCE_DATE_EPOCH=$stamp DEB_RULES_REQUIRES_ROOT=no DH_QUIET=1
debian/rules binary
