#!/usr/bin/env bash
# Completes a command line the way bash does on Tab and prints the candidates,
# one per line.
# Usage: complete.sh COMPLETION_FILE 'healthy_report --for'
# A line that ends in a blank completes a new, empty word.
set -u
source /usr/share/bash-completion/bash_completion
source "$1"
COMP_LINE=$2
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
exit 0
