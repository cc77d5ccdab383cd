# Bash completion for client-plot. Installed as
# /usr/share/bash-completion/completions/client-plot; it can also be sourced
# by hand (`source scripts/client-plot-completion.bash`). Plain bash only, so
# it works without the bash-completion package.

_client_plot_completion() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    case $prev in
        -o | --output)
            # The picture: any file name, new ones too.
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        -s | --size | --title | --label)
            # A size such as 1000x700, a title, the runs' names A,B: nothing
            # to offer.
            return 0
            ;;
    esac

    if [[ $cur == -* ]]; then
        local word
        for word in -o --output -s --size --title --label -h --help; do
            [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
        done
        return 0
    fi
    # The input: a run saved from client -J, or two to compare.
    compopt -o filenames 2>/dev/null || true
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
}

complete -F _client_plot_completion client-plot
