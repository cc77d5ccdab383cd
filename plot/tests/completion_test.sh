#!/usr/bin/env bash
# The bash completion of client-plot offers its options, files after -o and
# as the inputs, and nothing for the size, the title and the labels.
set -euo pipefail
source_dir=$1
export LC_ALL=C
work=$(mktemp -d /tmp/client-plot-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../../scripts/client-plot-completion.bash
source "$source_dir/scripts/client-plot-completion.bash"
# shellcheck source=../../tests/support/completion_cases.bash
source "$source_dir/tests/support/completion_cases.bash"
status=0
[[ $(complete -p client-plot) == *"-F _client_plot_completion"* ]] || { echo "no completion for client-plot"; status=1; }

mkdir "$work/files" "$work/files/sub"
: >"$work/files/run.jsonl"
: >"$work/files/run two.jsonl"
: >"$work/files/old.svg"

d=$work/files
all="$d/old.svg|$d/run two.jsonl|$d/run.jsonl|$d/sub"
cases=(
    "client-plot -"                 "--help|--label|--output|--size|--title|-h|-o|-s"
    "client-plot --"                "--help|--label|--output|--size|--title"
    "client-plot --s"               "--size"
    "client-plot --t"               "--title"
    "client-plot --l"               "--label"
    "client-plot -o $d/"            "$all"
    "client-plot -o $d/o"           "$d/old.svg"
    "client-plot --output $d/ru"    "$d/run two.jsonl|$d/run.jsonl"
    "client-plot -o x.svg $d/run."  "$d/run.jsonl"
    "client-plot $d/"               "$all"
    "client-plot --size "           ""
    "client-plot -s 10"             ""
    "client-plot --title "          ""
    "client-plot --label a"         ""
    "client-plot -o x.svg a.jsonl $d/run." "$d/run.jsonl"
)
check_offers _client_plot_completion "$d" "${cases[@]}" || status=1
exit $status
