#!/bin/sh
# SPDX-License-Identifier: MIT
# Launcher of the includes preset, for every compile and link step:
#   syntax-only.sh COMPILER ARGS...        parse and check the source only
#                                          (-fsyntax-only): no code is made
#   syntax-only.sh --link LINKER ARGS...   link nothing
# Each leaves an empty file where the step's output (-o) belongs, so the
# steps after it (archives, links) find what they wait for. The compiler
# still writes the dependency file, so Ninja keeps tracking the headers.
set -e
link=false
if [ "$1" = --link ]; then
  link=true
  shift
fi
output=
previous=
for argument in "$@"; do
  if [ "$previous" = -o ]; then output=$argument; fi
  previous=$argument
done
if [ "$link" = false ]; then
  "$@" -fsyntax-only
fi
if [ -n "$output" ]; then
  : >"$output"
fi
