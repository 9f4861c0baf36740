# bash completion for healthy_report                       -*- shell-script -*-

_healthy_report()
{
    local cur prev words cword split
    _init_completion -s || return

    local options='--help --version --config --replica --bucket --debug
        --jobs --timeout --max-time --format --output --check --skew-warn --skew-crit
        --min-size --replica-partitions --include --exclude --findings
        --min-replicas --tablet-min --tablet-max --tablet-target
        --backend-imbalance --sort --top --label --backend-series
        --history --history-keep --horizon --new-only --history-show
        --new-within --cluster-name --serve --interval --state-dir --web-config'

    # Options keep every abbreviation they had when later ones came: of the
    # options a prefix names, those of the oldest generation count (--c is
    # --config, --t is --timeout).
    local first_options='--help --config --replica --bucket --debug --jobs'
    local format_options='--version --timeout --format --output --check --skew-warn
        --skew-crit --min-size --replica-partitions --include --exclude'

    # The program takes any unique prefix of a long option (--conf FILE).
    if [[ $prev == --?* && " ${options//$'\n'/ } " != *" $prev "* ]]; then
        local -a named=($(compgen -W "$options" -- "$prev"))
        if ((${#named[@]} > 1)); then
            local -a oldest=($(compgen -W "$first_options" -- "$prev"))
            ((${#oldest[@]} == 0)) && oldest=($(compgen -W "$format_options" -- "$prev"))
            ((${#oldest[@]} > 0)) && named=("${oldest[@]}")
        fi
        ((${#named[@]} == 1)) && prev=${named[0]}
    fi

    case $prev in
        --config | --output | --history | --web-config)
            _filedir
            return
            ;;
        --state-dir)
            _filedir -d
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
        --sort)
            COMPREPLY=($(compgen -W 'cv size replicas name' -- "$cur"))
            return
            ;;
        --backend-series)
            COMPREPLY=($(compgen -W 'cluster table none' -- "$cur"))
            return
            ;;
        --jobs | --timeout | --max-time | --skew-warn | --skew-crit | --min-size | --include | --exclude | \
            --min-replicas | --tablet-min | --tablet-max | --tablet-target | \
            --backend-imbalance | --top | --label | --history-keep | --horizon | \
            --new-within | --cluster-name | --serve | --interval)
            # A value of the operator's own choosing follows.
            return
            ;;
    esac

    $split && return

    # There are no other arguments than options; --replica, --bucket,
    # --debug and --history-show may go without their value, so an option
    # may follow them too.
    [[ -z $cur || $cur == -* ]] &&
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
} &&
    complete -F _healthy_report healthy_report

# ex: filetype=sh
