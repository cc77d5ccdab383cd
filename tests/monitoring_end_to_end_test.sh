#!/usr/bin/env bash
# The tool against the real engines through the real Traffic Server
# (scripts/real-cache.sh): a Nagios 4 (scripts/monitoring-engines.sh) whose
# services run `client --nagios ...` stores OK with its perfdata, WARNING for
# a crossed threshold and CRITICAL once the cache is stopped, for a single
# request and for a load run (--rate); node_exporter's textfile collector
# reads the folder a short series and a load run write their metrics to, and
# Prometheus, scraping it, answers with the exchange, hit and miss counts the
# runs' -J output gives. Skips (77) without the engines or the cache.
#
#   monitoring_end_to_end_test.sh SOURCE_DIR CLIENT
set -euo pipefail
source_dir=$1
client=$2
engines=$source_dir/scripts/monitoring-engines.sh
cache=$source_dir/scripts/real-cache.sh

for program in nagios4 prometheus prometheus-node-exporter traffic_server nginx python3 curl; do
  command -v "$program" > /dev/null || [ -x "/usr/sbin/$program" ] || [ -x "/usr/bin/$program" ] ||
    { echo "$program is not installed (scripts/install-deps.sh): skipped"; exit 77; }
done

dir=$(mktemp -d /tmp/client-monitoring-XXXXXX)
chmod 755 "$dir"
trap 'bash "$engines" stop "$dir/engines" || true; bash "$cache" stop "$dir/cache" || true; rm -rf "$dir"' EXIT
failures=0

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

field() { sed -n "s/^$2=//p" <<< "$1" | head -1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

proxy_port=$(free_port)
origin_port=$(free_port)
mkdir -p "$dir/cache" "$dir/engines"
bash "$cache" start "$dir/cache" "$proxy_port" "$origin_port"
url="http://127.0.0.1:$origin_port/static.txt"
check="'$client' --nagios -h 127.0.0.1 -p $proxy_port"

# ---- node_exporter and Prometheus ----

bash "$engines" start-prometheus "$dir/engines"
# shellcheck source=/dev/null
. "$dir/engines/env"
# A short series: the first exchange fills the cache, the others hit it.
lines=$("$client" -g 5 -I 0.05 -J -h 127.0.0.1 -p "$proxy_port" \
  --metrics "$TEXTFILE_DIR/cache.prom" "$url")
read -r count hits < <(python3 -c '
import json, sys
objects = [json.loads(line) for line in sys.stdin if line.strip()]
summary = objects[-1]
hits = sum(1 for o in objects[:-1] if o.get("cache") == "hit")
print(summary["count"], hits)' <<< "$lines")
first_value() { python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["result"][0]["value"][1])'; }
labels="cache=\"127.0.0.1:$proxy_port\""
answer=$(bash "$engines" wait-query "$dir/engines" "sum(cache_probe_exchanges_total{$labels})" "$count")
expect "Prometheus: the run's exchanges" "$(first_value <<< "$answer")" "$count"
answer=$(bash "$engines" query "$dir/engines" "cache_probe_exchanges_total{$labels,verdict=\"hit\"}")
expect "Prometheus: the run's hits" "$(first_value <<< "$answer")" "$hits"
[ "$hits" -ge 1 ] || { echo "FAILED: the series had no hit"; failures=$((failures + 1)); }

# A load run over an object the cache has not seen: its first request
# misses, the others hit.
load_url="http://127.0.0.1:$origin_port/fresh/object.txt"
summary=$("$client" --rate 200 --requests 100 --connections 2 -J -h 127.0.0.1 -p "$proxy_port" \
  --metrics "$TEXTFILE_DIR/load.prom" "$load_url" | tail -1)
read -r replies load_hits load_misses < <(python3 -c '
import json, sys
s = json.load(sys.stdin)
print(s["replies"], s["hits"], s["misses"])' <<< "$summary")
load_labels="$labels,url=\"$load_url\""
answer=$(bash "$engines" wait-query "$dir/engines" "sum(cache_probe_load_replies_total{$load_labels})" "$replies")
expect "Prometheus: the load run's replies" "$(first_value <<< "$answer")" "$replies"
answer=$(bash "$engines" query "$dir/engines" "cache_probe_load_replies_total{$load_labels,verdict=\"hit\"}")
expect "Prometheus: the load run's hits" "$(first_value <<< "$answer")" "$load_hits"
answer=$(bash "$engines" query "$dir/engines" "cache_probe_load_replies_total{$load_labels,verdict=\"miss\"}")
expect "Prometheus: the load run's misses" "$(first_value <<< "$answer")" "$load_misses"
answer=$(bash "$engines" query "$dir/engines" "sum(cache_probe_load_latency_seconds_count{$load_labels})")
expect "Prometheus: the latencies its histogram counts" "$(first_value <<< "$answer")" "$replies"
[ "$load_misses" -ge 1 ] && [ "$load_hits" -ge 1 ] ||
  { echo "FAILED: the load run had $load_hits hits and $load_misses misses"; failures=$((failures + 1)); }
bash "$engines" stop-prometheus "$dir/engines"

# ---- Nagios ----

bash "$engines" start-nagios "$dir/engines" \
  cache "$check $url" \
  slow "$check --warning 0.001 --critical 600000 $url" \
  load "$check --rate 100 --requests 50 $url" \
  load-slow "$check --rate 100 --requests 50 --warning 0.001 --critical 600000 $url"

record=$(bash "$engines" check "$dir/engines" cache)
expect "the cache: OK" "$(field "$record" current_state)" 0
text=$(field "$record" plugin_output)
[[ $text == "CACHE OK - HTTP 200, "* ]] || { echo "FAILED: the text: $text"; failures=$((failures + 1)); }
perfdata=$(field "$record" performance_data)
[[ $perfdata == time=*ms\;\;\;0\ connect=* ]] ||
  { echo "FAILED: the perfdata: $perfdata"; failures=$((failures + 1)); }
echo "stored: $text|$perfdata"

record=$(bash "$engines" check "$dir/engines" slow)
expect "a crossed threshold: WARNING" "$(field "$record" current_state)" 1
text=$(field "$record" plugin_output)
[[ $text == "CACHE WARNING - time "*" ms > 0.001 ms"* ]] ||
  { echo "FAILED: the text: $text"; failures=$((failures + 1)); }

record=$(bash "$engines" check "$dir/engines" load)
expect "a load run: OK" "$(field "$record" current_state)" 0
text=$(field "$record" plugin_output)
[[ $text == "CACHE OK - 50 requests, 0 failed, p90 "*" ms, hits "* ]] ||
  { echo "FAILED: the text: $text"; failures=$((failures + 1)); }
perfdata=$(field "$record" performance_data)
[[ $perfdata == requests=50\;\;\;0\ rate=* ]] ||
  { echo "FAILED: the perfdata: $perfdata"; failures=$((failures + 1)); }
echo "stored: $text|$perfdata"

record=$(bash "$engines" check "$dir/engines" load-slow)
expect "a load run over a threshold: WARNING" "$(field "$record" current_state)" 1
text=$(field "$record" plugin_output)
[[ $text == "CACHE WARNING - p90 "*" ms > 0.001 ms"* ]] ||
  { echo "FAILED: the text: $text"; failures=$((failures + 1)); }

bash "$cache" stop-cache "$dir/cache"
record=$(bash "$engines" check "$dir/engines" cache)
expect "the cache stopped: CRITICAL" "$(field "$record" current_state)" 2
text=$(field "$record" plugin_output)
[[ $text == "CACHE CRITICAL - Cannot connect to 127.0.0.1:$proxy_port: "* ]] ||
  { echo "FAILED: the text: $text"; failures=$((failures + 1)); }
record=$(bash "$engines" check "$dir/engines" load)
expect "the cache stopped, a load run: CRITICAL" "$(field "$record" current_state)" 2
text=$(field "$record" plugin_output)
[[ $text == "CACHE CRITICAL - Cannot connect to 127.0.0.1:$proxy_port: "* ]] ||
  { echo "FAILED: the text: $text"; failures=$((failures + 1)); }
bash "$engines" stop-nagios "$dir/engines"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
