# What the completion tests share (sourced, not run): the offers of a
# completion function for a command line, and a table of lines checked
# against the offers expected.
# shellcheck shell=bash

# offers FUNCTION WORD...: completes the last word by FUNCTION; prints the
# offers sorted, '|' apart.
offers() {
    local completer=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$completer"
    local sorted
    mapfile -t sorted < <(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
    (IFS='|'; echo "${sorted[*]}")
}

# check_offers FUNCTION DIR LINE OFFERS [LINE OFFERS]...: whether FUNCTION
# offers OFFERS for each LINE, every mismatch told. The words of a line are
# split at single spaces, except inside the path DIR; a line ending in a
# space completes an empty word.
check_offers() {
    local completer=$1 d=$2 status=0 line got
    local -a words
    shift 2
    while [ $# -ge 2 ]; do
        line=$1
        words=()
        read -ra words <<<"${line%% "$d"*}"
        if [[ $line == *"$d"* ]]; then words+=("$d${line#*"$d"}"); fi
        if [[ $line == *" " ]]; then words+=(""); fi
        got=$(offers "$completer" "${words[@]}")
        if [[ $got != "$2" ]]; then
            echo "'$line': offered '$got', expected '$2'"
            status=1
        fi
        shift 2
    done
    return $status
}
