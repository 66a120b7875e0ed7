# SPDX-License-Identifier: MIT
# Sourced by the scripts that check a program's bash completion.
#
# completion_offers FILE FUNCTION WORDS...: what the completion function
# FUNCTION, defined in FILE, offers for the last of WORDS (the first being the
# program's name), as bash would call it when Tab is pressed there. It runs in
# a subshell, so nothing the completion file defines stays behind.
completion_offers() {
  local completion_file=$1 completion_function=$2
  shift 2
  (
    source "$completion_file"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$completion_function"
    echo "${COMPREPLY[*]}"
  )
}
