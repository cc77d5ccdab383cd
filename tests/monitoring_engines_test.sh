#!/usr/bin/env bash
# The monitoring engines read what the tool's formatters write: a Nagios 4
# runs the fixture's checks and stores each state, text and performance data
# as the check printed them; node_exporter's textfile collector reads the
# fixture's metrics file and Prometheus, scraping it, answers queries with
# the fixture's counts and its hostile label value as it was. The engines
# come from scripts/monitoring-engines.sh. Skips (77) without them.
#
#   monitoring_engines_test.sh SOURCE_DIR FIXTURE
set -euo pipefail
source_dir=$1
fixture=$2
engines=$source_dir/scripts/monitoring-engines.sh

for program in nagios4 prometheus prometheus-node-exporter python3 curl; do
  command -v "$program" > /dev/null ||
    { echo "$program is not installed (scripts/install-deps.sh): skipped"; exit 77; }
done

dir=$(mktemp -d /tmp/client-engines-XXXXXX)
trap 'bash "$engines" stop "$dir"; rm -rf "$dir"' EXIT
failures=0

# expect WHAT GOT WANTED
expect() {
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    echo "   got:    $2"
    echo "   wanted: $3"
    failures=$((failures + 1))
  fi
}

# The value of KEY in the check's KEY=VALUE lines.
field() { sed -n "s/^$2=//p" <<< "$1" | head -1; }

# ---- Nagios ----

bash "$engines" start-nagios "$dir" \
  ok "'$fixture' check ok" \
  warning "'$fixture' check warning" \
  critical "'$fixture' check critical" \
  several "'$fixture' check several"

for service in ok warning critical several; do
  printed=$("$fixture" check "$service") && status=0 || status=$?
  first_line=${printed%%$'\n'*}
  record=$(bash "$engines" check "$dir" "$service")
  expect "$service: the state is the check's status" "$(field "$record" current_state)" "$status"
  expect "$service: the text is the first line's, up to its |" \
    "$(field "$record" plugin_output)" "${first_line%%|*}"
  expect "$service: the performance data is what follows the |" \
    "$(field "$record" performance_data)" "${first_line#*|}"
  case $service in
    ok) want=0 ;;
    warning | several) want=1 ;;
    critical) want=2 ;;
  esac
  expect "$service: the state" "$(field "$record" current_state)" "$want"
done

# The lines after the first are the long output, one per cache.
printed=$("$fixture" check several) || true
record=$(bash "$engines" check "$dir" several)
long=${printed#*$'\n'}
long=${long%$'\n'}
expect "several: the long output is the lines after the first" \
  "$(field "$record" long_plugin_output)" "${long//$'\n'/\\n}"

# A later check of the same service runs its new command.
bash "$engines" set-command "$dir" ok "'$fixture' check critical"
record=$(bash "$engines" check "$dir" ok)
expect "ok, now checked as critical: the state" "$(field "$record" current_state)" 2
bash "$engines" set-command "$dir" ok "echo 'CACHE UNKNOWN - cannot read the CA file'; exit 3"
record=$(bash "$engines" check "$dir" ok)
expect "a check that could not run: the state" "$(field "$record" current_state)" 3
expect "a check that could not run: the text" "$(field "$record" plugin_output)" \
  "CACHE UNKNOWN - cannot read the CA file"
bash "$engines" stop-nagios "$dir"

# ---- node_exporter and Prometheus ----

bash "$engines" start-prometheus "$dir"
# shellcheck source=/dev/null
. "$dir/env"
"$fixture" metrics "$TEXTFILE_DIR/cache.prom"

# The first sample's value of an answer on standard input.
first_value() { python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["result"][0]["value"][1])'; }

answer=$(bash "$engines" wait-query "$dir" 'sum(cache_probe_exchanges_total{cache="127.0.0.1:3128"})' 6)
expect "Prometheus: the exchanges of the first cache" "$(first_value <<< "$answer")" 6
answer=$(bash "$engines" query "$dir" 'cache_probe_exchanges_total{cache="127.0.0.1:3128",verdict="hit"}')
expect "Prometheus: its hits" "$(first_value <<< "$answer")" 4
answer=$(bash "$engines" query "$dir" 'cache_probe_failures_total{kind="connect",cache="127.0.0.1:3128"}')
expect "Prometheus: its connect failures" "$(first_value <<< "$answer")" 1
answer=$(bash "$engines" query "$dir" 'cache_probe_exchange_duration_seconds_count{cache="127.0.0.1:3128"}')
expect "Prometheus: the exchanges its histogram counts" "$(first_value <<< "$answer")" 5
# Totals of 1 to 5 ms: those of 1 to 4 ms are under 2^12 us.
answer=$(bash "$engines" query "$dir" 'cache_probe_exchange_duration_seconds_bucket{cache="127.0.0.1:3128",le="0.004096"}')
expect "Prometheus: the exchanges under 4.096 ms" "$(first_value <<< "$answer")" 4
answer=$(bash "$engines" query "$dir" 'node_textfile_scrape_error')
expect "node_exporter read the file without an error" "$(first_value <<< "$answer")" 0
# The hostile name comes back as it was written, found by its escaped form.
answer=$(bash "$engines" query "$dir" 'cache_probe_exchanges_total{cache="evil\"\\\nname:1",verdict="hit"}')
expect "Prometheus: the hits of the cache with the hostile name" "$(first_value <<< "$answer")" 2
name=$(python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["result"][0]["metric"]["cache"] == "evil\"\\\nname:1")' <<< "$answer")
expect "Prometheus: the hostile name as it was" "$name" True
bash "$engines" stop-prometheus "$dir"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
