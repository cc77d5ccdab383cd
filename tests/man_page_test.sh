#!/usr/bin/env bash
# The man page renders and documents every option the tool's own --help
# lists, by letter and by long name, and the fixed transfer time limit.
set -euo pipefail
source_dir=$1
client=$2
page=$(MANWIDTH=100 man -l "$source_dir/docs/client.1" 2>&1)
[ -n "$page" ] || { echo "man page rendered empty"; exit 1; }
letters=$("$client" --help | sed -n 's/^    -\(.\) .*/\1/p' | sort -u)
[ -n "$letters" ] || { echo "no option letters found"; exit 1; }
status=0
for letter in $letters; do
  if ! grep -qE "^ +-$letter( |$)" <<<"$page"; then
    echo "option -$letter is not documented"
    status=1
  fi
done
# Each long name --help lists (a second section after the classic lines,
# and the long-only options) heads an entry of its own.
names=$("$client" --help | sed -n 's/^    \(--[a-z0-9.-]*\).*/\1/p' | sort -u)
[ "$(wc -l <<<"$names")" -gt 20 ] || { echo "too few long names found"; exit 1; }
for name in $names; do
  if ! grep -qE "^ +$name( |$)" <<<"$page"; then
    echo "option $name is not documented"
    status=1
  fi
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" <<<"$page" || { echo "section $section is missing"; status=1; }
done
grep -qE '120 +seconds' <<<"$page" || { echo "the transfer time limit is not stated"; status=1; }
exit $status
