# Bash completion for client. Installed as
# /usr/share/bash-completion/completions/client; it can also be sourced by
# hand (`source scripts/client-completion.bash`). Plain bash only, so it works
# without the bash-completion package.

_client_completion() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # --NAME=VALUE comes as the words --NAME, = and VALUE ('=' breaks words).
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # The option whose value is being typed, also at the end of a cluster of
    # flags such as -rvP, or by its long name.
    local letter=
    [[ $prev =~ ^-[arsvk46DJcGEOZCQ]*([hlPmiptgIHT])$ ]] && letter=${BASH_REMATCH[1]}
    case $prev in
        --host) letter=h ;;
        --local) letter=l ;;
        --upload | --cacert | --metrics | --urls | --proxy-password-file) letter=P ;;
        --method) letter=m ;;
        --color) letter=w ;; # no letter of its own: 'w' stands for its words
        --if-modified-since | --port | --trace-hops | --ping | --interval | --header | --timeout | \
            --proxy-user)
            letter=T
            ;;
        --expect-status | --max-time | --warning | --critical | --warning-loss | --critical-loss | \
            --min-hits | --expect-layer | --max-age | --min-ttl | --certificate-days | --metrics-every | \
            --rate | --duration | --requests | --connections | --threads | --objects | --zipf | --seed)
            letter=T
            ;;
        --stat)
            mapfile -t COMPREPLY < <(compgen -W 'p50 p90 p99 avg max' -- "$cur")
            return 0
            ;;
        --expect-cache)
            mapfile -t COMPREPLY < <(compgen -W 'hit miss stale unknown' -- "$cur")
            return 0
            ;;
    esac

    case $letter in
        h)
            # A list of caches: the entry after the last comma is completed.
            local done_part=
            [[ $cur == *,* ]] && done_part=${cur%,*},
            mapfile -t COMPREPLY < <(compgen -P "$done_part" -A hostname -- "${cur##*,}")
            return 0
            ;;
        l)
            mapfile -t COMPREPLY < <(compgen -A hostname -- "$cur")
            return 0
            ;;
        P)
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        m)
            mapfile -t COMPREPLY < <(compgen -W 'GET HEAD POST PUT DELETE PURGE OPTIONS TRACE' -- "$cur")
            return 0
            ;;
        w)
            mapfile -t COMPREPLY < <(compgen -W 'auto always never' -- "$cur")
            return 0
            ;;
        ?)
            # A number, a date or header text: nothing to offer.
            return 0
            ;;
    esac

    if [[ $cur == -* ]]; then
        local words=(-a -h -l -P -i -k -m -p -r -s -v -t -g -I -H -T -4 -6 -D -J -c -G -E -O -Z '-?' -C -Q
            --upload --no-accept --reload --silent --verbose --if-modified-since --host --local
            --port --method --trace-hops --ping --interval --header --timeout --ipv4 --ipv6
            --details --json --continue --keep-alive --histogram --explain --only-if-cached
            --purge --tunnel --keep-connection --cacert --insecure --color
            --fail --expect-status --max-time --nagios --warning --critical --stat --warning-loss
            --critical-loss --min-hits --expect-cache --expect-layer --max-age --min-ttl
            --certificate-days --metrics --metrics-every
            --rate --duration --requests --connections --threads --objects --zipf --urls --seed
            --send-stamps
            --proxy-user --proxy-password-file --http1.1
            --progress --no-progress)
        # --help and --version work only as the sole argument.
        ((COMP_CWORD == 1)) && words+=(--help --version)
        local word
        for word in "${words[@]}"; do
            [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
        done
    fi
    return 0
}

complete -F _client_completion client
