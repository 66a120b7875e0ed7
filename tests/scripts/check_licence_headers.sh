#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source file states the project's licence in its first lines
# (after a #! line), so a file copied out of the tree still says under what
# terms. The file kinds are those that take a comment: C and C++, shell,
# Python, CMake, manual pages, the export table, the Debian scripts.
#
#   check_licence_headers.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?source directory}
cd "$source_dir"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_licence_headers: $source_dir is not a git checkout; nothing to list" >&2
  exit 1
fi

missing=0
while IFS= read -r -d '' file; do
  [[ -f $file ]] || continue
  if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "no SPDX-License-Identifier line at the top of $file" >&2
    missing=$((missing + 1))
  fi
done < <(git ls-files -z -- '*.c' '*.cpp' '*.h' '*.sh' '*.py' '*.cmake' '*.bash-completion' \
  '*.1' '*.3' '*.def' 'CMakeLists.txt' '*/CMakeLists.txt' 'packaging/debian/rules' \
  'packaging/debian/*.postinst' ':!tests/fuzz/corpus')
if ((missing)); then
  echo "check_licence_headers: $missing source files do not state the licence" >&2
  exit 1
fi
echo "check_licence_headers: every source file states the licence"
