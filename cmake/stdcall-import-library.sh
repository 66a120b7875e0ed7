#!/usr/bin/env bash
# Writes a 32-bit import library for RQ207.dll that 32-bit MinGW callers can
# link: their __stdcall references carry the argument size (_RQ207_Info@8),
# while the DLL exports the undecorated names of RQ207.def. The import
# library maps each decorated name to its undecorated export, at the same
# ordinal.
#   stdcall-import-library.sh TOOL_PREFIX EXPORT_DEF OUTPUT_LIB OBJECT...
set -euo pipefail
tools=$1 def=$2 output=$3
shift 3
decorated=$(mktemp)
trap 'rm -f "$decorated"' EXIT
{
  echo "LIBRARY RQ207.dll"
  echo "EXPORTS"
  # "    RQ207_Info  @3" in the export definition, "_RQ207_Info@8" in the objects.
  while read -r name ordinal; do
    symbol=$("$tools-nm" "$@" | sed -nE "s/^[0-9a-f]+ T _(${name}@[0-9]+)$/\1/p")
    [[ -n $symbol ]] || { echo "stdcall-import-library: $name not found" >&2; exit 1; }
    echo "    $symbol $ordinal"
  done < <(sed -nE 's/^[[:space:]]+(RQ207_[A-Za-z]+)[[:space:]]+(@[0-9]+).*$/\1 \2/p' "$def")
} >"$decorated"
"$tools-dlltool" --kill-at --def "$decorated" --dllname RQ207.dll --output-lib "$output"
