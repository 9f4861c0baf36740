# bash completion for healthy_report                       -*- shell-script -*-

_healthy_report()
{
    local cur prev words cword split
    _init_completion -s || return

    local options='--help --version --config --replica --bucket --debug
        --jobs --timeout --format --output --check --skew-warn --skew-crit
        --min-size --replica-partitions --include --exclude'

    # The options that came first keep every abbreviation they had: a prefix
    # they share with a later option names them (--c is --config).
    local first_options='--help --config --replica --bucket --debug --jobs'

    # The program takes any unique prefix of a long option (--conf FILE).
    if [[ $prev == --?* && " ${options//$'\n'/ } " != *" $prev "* ]]; then
        local -a named=($(compgen -W "$options" -- "$prev"))
        ((${#named[@]} > 1)) && named=($(compgen -W "$first_options" -- "$prev"))
        ((${#named[@]} == 1)) && prev=${named[0]}
    fi

    case $prev in
        --config | --output)
            _filedir
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'table json prometheus html' -- "$cur"))
            return
            ;;
        --replica-partitions)
            COMPREPLY=($(compgen -W 'ok warn crit' -- "$cur"))
            return
            ;;
        --jobs | --timeout | --skew-warn | --skew-crit | --min-size | --include | --exclude)
            # A value of the operator's own choosing follows.
            return
            ;;
    esac

    $split && return

    # There are no other arguments than options; --replica, --bucket and
    # --debug may go without their value, so an option may follow them too.
    [[ -z $cur || $cur == -* ]] &&
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
} &&
    complete -F _healthy_report healthy_report

# ex: filetype=sh
