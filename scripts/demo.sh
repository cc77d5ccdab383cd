#!/usr/bin/env bash
# The main job, start to end on a fresh Debian 12 machine: installs what is
# missing (the installer's output into a log in /tmp), builds the tool, starts a real cache (Apache Traffic Server) and
# origin (nginx) on loopback, fetches one object through the cache (the reply
# on standard output), measures the cache with a short ping series (reports
# on standard error) and once more with phases and hit or miss, fetches one
# object over HTTPS through the cache's tunnel with each hop timed; then,
# through a chain of two more caches (an edge in front of a parent), shows a
# miss at both, a hit at the edge, a purge of the edge and a hit at the
# parent; pictures of a series and of the two caches side by side; the
# check a monitoring engine runs and its metrics; a short load through the
# cache; and stops every server again.
#
#   bash scripts/demo.sh [PROXY_PORT [ORIGIN_PORT [EDGE_PORT [PARENT_PORT]]]]
#                                           (defaults 39128 39180 39129 39130)
set -euo pipefail
cd "$(dirname "$0")/.."
proxy_port=${1:-39128}
origin_port=${2:-39180}
edge_port=${3:-39129}
parent_port=${4:-39130}

# The installer's output goes to a log, so the demo shows only what it
# demonstrates; the log's end is shown when the install fails.
install_log=$(mktemp /tmp/client-demo-install-XXXXXX.log)
echo "== installing what is missing (the installer's output: $install_log)" >&2
if ! bash scripts/install-deps.sh >"$install_log" 2>&1; then
  echo "The install failed; the end of $install_log:" >&2
  tail -n 20 "$install_log" >&2
  exit 1
fi
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)" --target client >/dev/null

dir=$(mktemp -d /tmp/client-demo-XXXXXX)
trap 'bash scripts/real-cache.sh stop "$dir"; rm -rf "$dir"' EXIT
bash scripts/real-cache.sh start "$dir" "$proxy_port" "$origin_port"

url="http://127.0.0.1:$origin_port/static.txt"
echo "== client -p $proxy_port $url" >&2
./build/client/client -p "$proxy_port" "$url"
echo "== client -g 3 -p $proxy_port $url" >&2
./build/client/client -g 3 -p "$proxy_port" "$url"
# An object the cache has not seen: the first exchange is a miss, the second
# a hit, each with its phases; and the same as JSON Lines on standard output.
echo "== client -g 2 -I 0.2 -D -J -p $proxy_port $url?fresh" >&2
./build/client/client -g 2 -I 0.2 -D -J -p "$proxy_port" "$url?fresh"
# HTTPS through the cache's CONNECT tunnel, TLS with the origin checked
# against the test authority: the tunnel's hops (connect, tunnel, tls, first
# byte) on the report line.
# shellcheck source=/dev/null
. "$dir/env"
tls_url="https://localhost:$TLS_PORT/static.txt"
echo "== client -C -g 1 -D --cacert CA_FILE -p $proxy_port $tls_url" >&2
./build/client/client -C -g 1 -D --cacert "$CA_FILE" -p "$proxy_port" "$tls_url"

# A picture of a short series through the cache of an object fresh for a
# second: a miss, then hits, and a stale copy revalidated every second.
picture=build/demo-run.png
short_url="http://127.0.0.1:$origin_port/short/object.txt"
echo "== client -g 60 -I 0.05 -J -p $proxy_port $short_url?picture | client-plot -o $picture" >&2
./build/client/client -g 60 -I 0.05 -J -p "$proxy_port" "$short_url?picture-$(date +%s)" 2>/dev/null |
  plot/client-plot -o "$picture"
echo "   wrote $picture" >&2

# The chain: the edge asks its parent, which asks the origin; its URLs name
# the origin localhost (for 127.0.0.1 the edge would skip the parent). Each
# cache adds a Cache-Status line, the parent's first, and -E tells from them
# which layer answered.
bash scripts/real-cache.sh start-chain "$dir" "$edge_port" "$parent_port"
edge="127.0.0.1:$edge_port"
chain_url="http://localhost:$origin_port/static.txt?chain"
fetch_through_edge() {
  echo "== client -E -s -h $edge $chain_url    ($1)" >&2
  ./build/client/client -E -s -h "$edge" "$chain_url" 2>&1 | sed -n '/^cache: \|^chain: /s/^/   /p' >&2
}
fetch_through_edge "a miss at both caches"
fetch_through_edge "a hit at the edge"
echo "== client -Z -h $edge $chain_url    (a purge of the edge, checked)" >&2
./build/client/client -Z -h "$edge" "$chain_url"
fetch_through_edge "a hit at the parent"

# The edge against its parent: the same URL through each, sixty exchanges
# 50 ms apart, drawn side by side with the ratios parent/edge.
compare_url="http://localhost:$origin_port/static.txt?compare-$(date +%s)"
comparison=build/demo-compare.png
parent="127.0.0.1:$parent_port"
echo "== client -g 60 -I 0.05 -J -h $edge $compare_url > edge.jsonl" >&2
./build/client/client -g 60 -I 0.05 -J -h "$edge" "$compare_url" >"$dir/edge.jsonl" 2>/dev/null
echo "== client -g 60 -I 0.05 -J -h $parent $compare_url |" \
  "client-plot --label edge,parent -o $comparison edge.jsonl -" >&2
./build/client/client -g 60 -I 0.05 -J -h "$parent" "$compare_url" 2>/dev/null |
  plot/client-plot --label edge,parent -o "$comparison" "$dir/edge.jsonl" -
echo "   wrote $comparison" >&2
# The end: a check as Nagios or Icinga would run it, its line and its state,
# and the metrics file the same run wrote for Prometheus.
metrics=build/demo-cache.prom
echo "== client --nagios --warning 50 --critical 200 -g 5 -I 0.2 --metrics $metrics -p $proxy_port $url" >&2
state=0
./build/client/client --nagios --warning 50 --critical 200 -g 5 -I 0.2 --metrics "$metrics" \
  -p "$proxy_port" "$url" || state=$?
echo "   status $state (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN)" >&2
echo "== $metrics" >&2
grep -v '^#' "$metrics" | grep -v '_bucket{' | sed 's/^/   /' >&2
# Load through the cache: 200 requests a second for two seconds over 200
# objects drawn by popularity; the summary tells hits from misses and what
# the origin saw, with latencies from each request's due time.
load_url="$url?load-$(date +%s)-{n}"
echo "== client --rate 200 --duration 2 --objects 200 --zipf 0.9 -p $proxy_port '$load_url'" >&2
./build/client/client --rate 200 --duration 2 --objects 200 --zipf 0.9 -p "$proxy_port" "$load_url"
