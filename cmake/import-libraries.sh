#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the import libraries of RQ207.dll from its export definition, the
# one list of names and ordinals:
#   libRQ207.dll.a  for MinGW (GNU dlltool)
#   RQ207.lib       for Microsoft's toolchain (llvm-dlltool)
# On 32-bit Windows callers reference a __stdcall function by its decorated
# name (_RQ207_Info@8), while the DLL exports the undecorated one: both
# libraries map each decorated name to its undecorated export, with the
# ordinal as the hint. The argument sizes come from the library's objects,
# so they are those the compiler gave the header's declarations. On 64-bit
# Windows names carry no decoration and the definition is used as it is.
#   import-libraries.sh 32|64 MINGW_TOOL_PREFIX LLVM_DLLTOOL EXPORT_DEF OUTPUT_DIR OBJECT...
set -euo pipefail
bits=$1 tools=$2 llvm_dlltool=$3 def=$4 output_dir=$5
shift 5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "    RQ207_Info  @3" in the export definition.
exports=$(sed -nE 's/^[[:space:]]+(RQ207_[A-Za-z]+)[[:space:]]+(@[0-9]+).*$/\1 \2/p' "$def")
[[ -n $exports ]] || { echo "import-libraries: no exports in $def" >&2; exit 1; }
{
  echo "LIBRARY RQ207.dll"
  echo "EXPORTS"
  while read -r name ordinal; do
    if [[ $bits == 32 ]]; then
      # "_RQ207_Info@8" in the objects: the definition names it "RQ207_Info@8".
      symbol=$("$tools-nm" "$@" | sed -nE "s/^[0-9a-f]+ T _(${name}@[0-9]+)$/\1/p")
      [[ -n $symbol ]] || { echo "import-libraries: $name not found in the objects" >&2; exit 1; }
    else
      symbol=$name
    fi
    echo "    $symbol $ordinal"
  done <<<"$exports"
} >"$work/RQ207.def"

if [[ $bits == 32 ]]; then
  machine=i386
else
  machine=i386:x86-64
fi
# dlltool names its helper symbols after the output file as given
# (__head_<path>); given in its own directory, no build path shows in them.
(cd "$work" && "$tools-dlltool" --kill-at --def RQ207.def --dllname RQ207.dll --output-lib libRQ207.dll.a)
"$llvm_dlltool" -m "$machine" -k -d "$work/RQ207.def" -l "$work/RQ207.lib"
mv "$work/libRQ207.dll.a" "$work/RQ207.lib" "$output_dir/"
