#!/usr/bin/env bash
# Completes command lines the way bash does on Tab and prints the candidates
# of each, one per line, each line's candidates followed by a line "--".
# Usage: complete.sh COMPLETION_FILE 'healthy_report --for' [LINE...]
# A line that ends in a blank completes a new, empty word.
set -u
source /usr/share/bash-completion/bash_completion
source "$1"
shift
for COMP_LINE in "$@"; do
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<< "$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  # The function the completion file registered for the command.
  registration=$(complete -p "${COMP_WORDS[0]}") || exit 1
  function=${registration#*-F }
  function=${function%% *}
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
  echo --
done
exit 0
