#!/usr/bin/env bash
# The bash completion offers option letters, long options once a letter of
# their name is typed, the request methods after -m, host names after -h and
# -l, files after -P, --cacert and --urls, and nothing for other values.
set -euo pipefail
source_dir=$1
client=$2
export LC_ALL=C
work=$(mktemp -d /tmp/client-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../scripts/client-completion.bash
source "$source_dir/scripts/client-completion.bash"
status=0
[[ $(complete -p client) == *"-F _client_completion"* ]] || { echo "no completion for client"; status=1; }

mkdir "$work/files" "$work/files/sub"
: >"$work/files/a.txt"
: >"$work/files/b c.html"
printf '127.0.0.1 cache1.test cache2.test\n::1 other.test\n' >"$work/hosts"
export HOSTFILE=$work/hosts

# Completes the last of the given words; prints the offers sorted, '|' apart.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _client_completion
    local sorted
    mapfile -t sorted < <(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
    (IFS='|'; echo "${sorted[*]}")
}

# Every option the tool's own --help lists, and -? for the usage text.
short=$({ "$client" --help | sed -n 's/^    \(-.\) .*/\1/p'; echo '-?'; } | sort | paste -sd'|')
[ "$short" != '-?' ] || { echo "no options in client --help"; exit 1; }
d=$work/files
cases=(
    "client -m P"         "POST|PURGE|PUT"
    "client -m "          "DELETE|GET|HEAD|OPTIONS|POST|PURGE|PUT|TRACE"
    "client -vm D"        "DELETE"
    "client -Gm P"        "POST|PURGE|PUT"
    "client -h cache"     "cache1.test|cache2.test"
    "client -h cache1.test,oth" "cache1.test,other.test"
    "client -Zh a,b:80,c" "a,b:80,cache1.test|a,b:80,cache2.test"
    "client -rl oth"      "other.test"
    "client -P $d/"       "$d/a.txt|$d/b c.html|$d/sub"
    "client -P $d/b"      "$d/b c.html"
    "client -"            "--help|--version|$short"
    "client --"           "--help|--version"
    "client -r -"         "$short"
    "client -r --"        ""
    "client -p 3"         ""
    "client -H X"         ""
    "client -T 1"         ""
    "client -p -"         ""
    "client -rh -"        ""
    "client http"         ""
    "client -CQ -h cache" "cache1.test|cache2.test"
    "client --r"          "--rate|--requests"
    "client -r --co"      "--connections"
    "client --he"         "--help"
    "client -r --he"      ""
    "client --rate 1"     ""
    "client --zipf "      ""
    "client --urls $d/a"  "$d/a.txt"
    "client --cacert $d/" "$d/a.txt|$d/b c.html|$d/sub"
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    line=${cases[i]}
    # The words are split at single spaces, except inside the temporary paths.
    words=()
    read -ra words <<<"${line%% "$d"*}"
    [[ $line == *"$d"* ]] && words+=("$d${line#*"$d"}")
    [[ $line == *" " ]] && words+=("")
    got=$(offers "${words[@]}")
    if [[ $got != "${cases[i + 1]}" ]]; then
        echo "'$line': offered '$got', expected '${cases[i + 1]}'"
        status=1
    fi
done
exit $status
