#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pip builds and installs the module from a copy of its folder with no
# network and no build isolation (Debian's setuptools), into a private
# target; the installed module carries py.typed, the project's version and
# its licence.
set -euo pipefail
python=${1:?python} source=${2:?module folder} version=${3:?project version}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_pip_install: $*" >&2
  exit 1
}

# A copy, so the build leaves nothing in the source tree.
cp -r "$source" "$work/src"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$python" -m pip install --quiet --root-user-action=ignore \
  --no-build-isolation --no-deps --target "$work/site" "$work/src" ||
  fail "pip install failed"

[[ -f $work/site/rq207/py.typed ]] || fail "py.typed is not installed"
installed=$(cd / && PYTHONPATH=$work/site "$python" -c 'import rq207; print(rq207.__version__, rq207.__file__)')
[[ $installed == "$version $work/site/rq207/__init__.py" ]] ||
  fail "installed module is '$installed', expected version $version from $work/site"
metadata=$(cat "$work"/site/rq207-*.dist-info/METADATA)
grep -qx "Version: $version" <<<"$metadata" || fail "the distribution's version is not $version"
grep -qx "License: MIT" <<<"$metadata" || fail "the distribution's metadata states no MIT licence"
echo "check_pip_install: rq207 $version installs offline with py.typed"
