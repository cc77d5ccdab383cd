# Bash completion for client. Installed as
# /usr/share/bash-completion/completions/client; it can also be sourced by
# hand (`source scripts/client-completion.bash`). Plain bash only, so it works
# without the bash-completion package.

_client_completion() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The option whose value is being typed, also at the end of a cluster of
    # flags such as -rvP.
    local letter=
    [[ $prev =~ ^-[arsvk46DJcGEOZCQ]*([hlPmiptgIHT])$ ]] && letter=${BASH_REMATCH[1]}
    [[ $prev == --cacert || $prev == --urls ]] && letter=P
    # Load mode's numbers: nothing to offer.
    [[ $prev =~ ^--(rate|duration|requests|connections|threads|objects|zipf|seed)$ ]] && letter=n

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
        ?)
            # A number, a date or header text: nothing to offer.
            return 0
            ;;
    esac

    # Long options once a letter of the name is typed: a bare -- offers
    # only the two that stand alone.
    if [[ $cur == --?* ]]; then
        local long=(--cacert --insecure --rate --duration --requests --connections --threads
            --objects --zipf --urls --seed)
        local name
        for name in "${long[@]}"; do
            [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
        done
        ((COMP_CWORD == 1)) && [[ --help == "$cur"* ]] && COMPREPLY+=(--help)
        ((COMP_CWORD == 1)) && [[ --version == "$cur"* ]] && COMPREPLY+=(--version)
        return 0
    fi

    if [[ $cur == -* ]]; then
        local words=(-a -h -l -P -i -k -m -p -r -s -v -t -g -I -H -T -4 -6 -D -J -c -G -E -O -Z '-?' -C -Q)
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
