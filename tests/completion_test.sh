#!/usr/bin/env bash
# The bash completion offers option letters and long names, the request
# methods after -m, host names after -h and -l, files after -P, --cacert,
# --urls and --proxy-password-file (also after --NAME=), and nothing for other
# values.
set -euo pipefail
source_dir=$1
client=$2
export LC_ALL=C
work=$(mktemp -d /tmp/client-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../scripts/client-completion.bash
source "$source_dir/scripts/client-completion.bash"
# shellcheck source=support/completion_cases.bash
source "$source_dir/tests/support/completion_cases.bash"
status=0
[[ $(complete -p client) == *"-F _client_completion"* ]] || { echo "no completion for client"; status=1; }

mkdir "$work/files" "$work/files/sub"
: >"$work/files/a.txt"
: >"$work/files/b c.html"
printf '127.0.0.1 cache1.test cache2.test\n::1 other.test\n' >"$work/hosts"
export HOSTFILE=$work/hosts

# Every option the tool's own --help lists, and -? for the usage text.
short=$({ "$client" --help | sed -n 's/^    \(-.\) .*/\1/p'; echo '-?'; } | sort | paste -sd'|')
[ "$short" != '-?' ] || { echo "no options in client --help"; exit 1; }
# Every long name it lists, and the two that work only alone.
long_names=$("$client" --help | sed -n 's/^    \(--[a-z0-9.-]*\).*/\1/p')
[ "$(wc -l <<<"$long_names")" -gt 20 ] || { echo "no long names in client --help"; exit 1; }
sorted() { sort | sed '/^$/d' | paste -sd'|'; }
long=$(sorted <<<"$long_names")
long_and_answers=$(printf '%s\n--help\n--version\n' "$long_names" | sorted)
letters_and_long=$({ echo "$long_names"; tr '|' '\n' <<<"$short"; } | sorted)
every=$({ echo "$long_names"; echo --help; echo --version; tr '|' '\n' <<<"$short"; } | sorted)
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
    "client -"            "$every"
    "client --"           "$long_and_answers"
    "client -r -"         "$letters_and_long"
    "client -r --"        "$long"
    "client -r --ke"      "--keep-alive|--keep-connection"
    "client --no"         "--no-accept|--no-progress"
    "client --host cache" "cache1.test|cache2.test"
    "client --host = cache1.test,oth" "cache1.test,other.test"
    "client --host = c"   "cache1.test|cache2.test"
    "client --upload = $d/" "$d/a.txt|$d/b c.html|$d/sub"
    "client --local oth"  "other.test"
    "client --method P"   "POST|PURGE|PUT"
    "client --method = P" "POST|PURGE|PUT"
    "client --upload $d/" "$d/a.txt|$d/b c.html|$d/sub"
    "client --port 3"     ""
    "client --header = X" ""
    "client --timeout -"  ""
    "client -p 3"         ""
    "client -H X"         ""
    "client -T 1"         ""
    "client -p -"         ""
    "client -rh -"        ""
    "client http"         ""
    "client -CQ -h cache" "cache1.test|cache2.test"
    "client --ra"         "--rate"
    "client -r --con"     "--connections|--continue"
    "client --rate 1"     ""
    "client --zipf "      ""
    "client --urls $d/a"  "$d/a.txt"
    "client --cacert $d/" "$d/a.txt|$d/b c.html|$d/sub"
    "client --color n"    "never"
    "client --color = al" "always"
    "client --proxy-password-file $d/" "$d/a.txt|$d/b c.html|$d/sub"
    "client --proxy-user a" ""
    "client --proxy-" "--proxy-password-file|--proxy-user"
    "client --prog"       "--progress"
    "client -r --no-p"    "--no-progress"
)
check_offers _client_completion "$d" "${cases[@]}" || status=1
exit $status
