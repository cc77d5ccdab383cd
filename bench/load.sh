#!/usr/bin/env bash
# Load mode's benchmark, on loopback, side by side with wrk and h2load (its
# HTTP/1.1 mode), one small object: the highest rate per core of each in a
# closed loop on one thread, direct to nginx and through Traffic Server; CPU
# per request; the rate achieved against the rate asked at 1000, 10000 and
# 50000 a second; peak RSS at 1000 and 10000 connections; and the service
# times (in a closed loop and at 1000 and 10000 a second) and the latencies
# from each due time (the paced runs) against references taken from the
# wire's timestamps.
#
#   bash bench/load.sh [--smoke] CLIENT [RIG_DIR]
#
# RIG_DIR: a directory scripts/real-cache.sh started (bench/run.sh passes its
# own); without it the rows through Traffic Server are left out. --smoke
# runs one second of load mode only, to check the benchmark works.
# BENCH_LOAD_SECONDS sets each closed-loop and paced run's length (default 5),
# BENCH_LOAD_ROUNDS the rounds of the closed-loop runs (default 3; the
# tools take turns, each row the median of its rounds).
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
client=$(realpath "$1")
rig=${2:-}
port=${BENCH_LOAD_PORT:-39195}
seconds=${BENCH_LOAD_SECONDS:-5}
rounds=${BENCH_LOAD_ROUNDS:-3}

work=$(mktemp -d /tmp/client-load-bench-XXXXXX)
cleanup() {
  [ -s "$work/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null || true
  [ -z "${capture_pid:-}" ] || kill "$capture_pid" 2>/dev/null || true
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/log"
printf 'tiny reply body\n' > "$work/www/tiny.txt"

# nginx with room for 10000 connections and more, every one kept for as
# long as the run; its workers leave cores to the tools measured.
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user root;"
cat > "$work/nginx.conf" <<CONF
$user_line
worker_processes 4;
worker_rlimit_nofile 40000;
pid $work/nginx.pid;
error_log $work/log/error.log;
events { worker_connections 30000; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  server { listen 127.0.0.1:$port backlog=16384; root $work/www; }
}
CONF
chmod 755 "$work"
nginx -p "$work" -c "$work/nginx.conf" -e "$work/log/error.log"
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
direct=http://127.0.0.1:$port/tiny.txt
load="$client -h 127.0.0.1 -p $port"

if [ $smoke -eq 1 ]; then
  $load --rate 1000 --duration 1 --connections 16 "$direct" 2>&1 | sed -n 2p
  exit 0
fi
for tool in wrk h2load tcpdump /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/load: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

# "RATE CPU_SECONDS" of one command that prints its requests a second as
# the tool does; the CPU (user + system) from /usr/bin/time.
measure() {
  local kind=$1 rate
  shift
  /usr/bin/time -f '%U %S' -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || true
  case $kind in
    client) rate=$(sed -n 's/^[0-9]* requests in [0-9.]* s: \([0-9.]*\)\/s.*/\1/p' "$work/out.txt") ;;
    wrk) rate=$(sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$work/out.txt") ;;
    h2load) rate=$(sed -n 's/^finished in [0-9.]*s, \([0-9.]*\) req\/s.*/\1/p' "$work/out.txt") ;;
  esac
  echo "${rate:-0} $(awk '{print $1 + $2}' "$work/time.txt")"
}

# The median of each column's rates and of its requests per CPU second, over
# the rounds in which the tools took turns against URL (the client also with
# --send-stamps: client+stamps); "TOOL RATE PER_CORE US_PER_REQUEST" for each.
closed_loop() {
  local client_url=$1 tool_url=$2 r tool
  : > "$work/rounds.txt"
  for ((r = 0; r < rounds; r++)); do
    echo "client $(measure client $load --rate 0 --threads 1 --connections 16 --duration "$seconds" "$client_url")" >> "$work/rounds.txt"
    echo "stamps $(measure client $load --rate 0 --threads 1 --connections 16 --duration "$seconds" --send-stamps "$client_url")" >> "$work/rounds.txt"
    echo "wrk $(measure wrk wrk -t1 -c16 -d"${seconds}s" "$tool_url")" >> "$work/rounds.txt"
    echo "h2load $(measure h2load h2load --h1 -t1 -c16 -D "$seconds" "$tool_url")" >> "$work/rounds.txt"
  done
  python3 - "$seconds" "$work/rounds.txt" <<'PY'
import statistics, sys
seconds = float(sys.argv[1])
rows = [line.split() for line in open(sys.argv[2]) if line.strip()]
for tool in ("client", "stamps", "wrk", "h2load"):
    rates = [float(r[1]) for r in rows if r[0] == tool]
    per_core = [float(r[1]) * seconds / float(r[2]) for r in rows if r[0] == tool and float(r[2]) > 0]
    core = statistics.median(per_core) if per_core else 0
    print("%s %.0f %.0f %.2f" % ("client+stamps" if tool == "stamps" else tool, statistics.median(rates) if rates else 0, core, 1e6 / core if core else 0))
PY
}

readarray -t direct_rows < <(closed_loop "$direct" "$direct")
ats_rows=()
if [ -n "$rig" ]; then
  # Through the cache: the client asks it as a proxy; wrk and h2load, which
  # know no proxy, ask it for its own address, which a remap rule sends to
  # the origin. The object is a hit after the first request either way.
  proxy=$(sed -n 's/^PROXY_PORT=//p' "$rig/env")
  origin=$(sed -n 's/^ORIGIN_PORT=//p' "$rig/env")
  echo "map http://127.0.0.1:$proxy/ http://127.0.0.1:$origin/" > "$rig/etc/remap.config"
  bash scripts/real-cache.sh stop-cache "$rig" >/dev/null
  bash scripts/real-cache.sh start-cache "$rig" >/dev/null
  saved_load=$load
  load="$client -h 127.0.0.1 -p $proxy"
  readarray -t ats_rows < <(closed_loop "http://127.0.0.1:$origin/static.txt" "http://127.0.0.1:$proxy/static.txt")
  load=$saved_load
fi

# The rate asked against the rate held, with its lateness and latencies.
paced_rows=()
for rate in 1000 10000 50000; do
  $load --rate "$rate" --duration "$seconds" --connections 64 -J "$direct" 2>/dev/null | tail -1 > "$work/paced.json"
  paced_rows+=("$(python3 - "$rate" "$work/paced.json" <<'PY'
import json, sys
rate = float(sys.argv[1])
s = json.load(open(sys.argv[2]))
lat = s["latency"]
print("%-8d %10.1f %7.2f %%  %6d  %8.3f %8.3f %8.3f %8.3f" % (
    rate, s["rate"], 100 * (s["rate"] - rate) / rate, s["late"], lat["wait"]["p99"] * 1e3,
    lat["all"]["p50"] * 1e3, lat["all"]["p99"] * 1e3, lat["all"]["max"] * 1e3))
PY
)")
done

# Peak RSS in MiB of a paced run on N connections, and of wrk's.
rss_rows=()
for connections in 1000 10000; do
  /usr/bin/time -f '%M' -o "$work/time.txt" $load --rate 10000 --duration 3 --connections "$connections" "$direct" > /dev/null 2>&1 || true
  client_rss=$(awk '{printf "%.1f", $1 / 1024}' "$work/time.txt")
  /usr/bin/time -f '%M' -o "$work/time.txt" wrk -t1 -c"$connections" -d3s "$direct" > /dev/null 2>&1 || true
  wrk_rss=$(awk '{printf "%.1f", $1 / 1024}' "$work/time.txt")
  rss_rows+=("$(printf '%-34s %12s %12s' "$connections connections" "$client_rss" "$wrk_rss")")
done

# The wire's own times against the client's of the same run: a closed loop,
# then 1000 and 10000 a second. The service reference of a request is its
# first byte's packet to its reply's last byte's, as tcpdump's clock saw
# them on lo (headers only, every packet that carries bytes: a reply in
# several packets ends with its last). The latency reference of a paced
# run is from each request's due time (the summary's start plus k / R for
# the k-th request on the wire, which one thread sends in order) to its
# reply's last byte on the wire.
wire_rows=()
latency_rows=()
for rate in 0 1000 10000; do
  rm -f "$work/wire.pcap"
  tcpdump -i lo -n -s 128 -w "$work/wire.pcap" --time-stamp-precision=nano -B 65536 \
    "tcp port $port and (ip[2:2] - ((ip[0] & 0xf) << 2) - ((tcp[12] & 0xf0) >> 2)) > 0" \
    > "$work/tcpdump.txt" 2>&1 &
  capture_pid=$!
  for _ in $(seq 50); do grep -q listening "$work/tcpdump.txt" 2>/dev/null && break; sleep 0.1; done
  sleep 0.5
  if [ "$rate" = 0 ]; then span=(--requests 100000); else span=(--duration "$seconds"); fi
  $load --rate "$rate" "${span[@]}" --connections 16 --threads 1 --send-stamps -J "$direct" 2>/dev/null | tail -1 > "$work/wire.json"
  sleep 0.5
  kill -INT "$capture_pid" 2>/dev/null || true
  wait "$capture_pid" 2>/dev/null || true
  capture_pid=""
  python3 - "$rate" "$port" "$work/wire.json" "$work/wire.pcap" "$work/tcpdump.txt" > "$work/wire.txt" <<'PY'
import calendar, json, math, re, struct, sys
rate, port = int(sys.argv[1]), int(sys.argv[2])
summary = json.load(open(sys.argv[3]))
data = open(sys.argv[4], "rb").read()
if struct.unpack_from("<I", data, 0)[0] != 0xa1b23c4d:
    sys.exit("bench/load: not a pcap file of nanosecond stamps")
link = struct.unpack_from("<I", data, 20)[0]
skip = {1: 14, 113: 16, 276: 20}.get(link)  # Ethernet (lo), cooked v1 and v2
if skip is None:
    sys.exit("bench/load: link type %d" % link)
# Per client port, its requests in order: [first request byte, last reply byte].
open_at, spans = {}, []
at = 24
while at + 16 <= len(data):
    sec, nsec, kept, _ = struct.unpack_from("<IIII", data, at)
    ip = at + 16 + skip
    at += 16 + kept
    ihl = (data[ip] & 0xf) * 4
    total = struct.unpack_from(">H", data, ip + 2)[0]
    tcp = ip + ihl
    src, dst = struct.unpack_from(">HH", data, tcp)
    payload = total - ihl - (data[tcp + 12] >> 4) * 4
    if payload <= 0:
        continue
    t = sec * 10**9 + nsec
    if dst == port:  # a request's packet: a new request once the last one had its reply
        cur = open_at.get(src)
        if cur is None or cur[1] is not None:
            open_at[src] = [t, None]
            spans.append(open_at[src])
    elif src == port and dst in open_at:
        open_at[dst][1] = t

def rank(values, p):
    return values[max(1, math.ceil(len(values) * p)) - 1] / 1e9 if values else float("nan")

def cells(figures, reference):
    out = []
    for key, p in (("p50", 0.5), ("p90", 0.9), ("p99", 0.99)):
        ref = rank(reference, p)
        out.append("%s %.4f/%.4f (%+5.1f %%)" % (key, figures[key] * 1e3, ref * 1e3, 100 * (figures[key] - ref) / ref))
    return "  ".join(out)

dropped = re.search(r"(\d+) packets dropped by kernel", open(sys.argv[5]).read())
note = "" if dropped is None or dropped.group(1) == "0" else ", %s packets dropped" % dropped.group(1)
label = "closed loop" if rate == 0 else "%d/s" % rate
wire = sorted(e - b for b, e in spans if e is not None)
service = summary["latency"]["service"]
print("%-12s %7d %7d  %s%s" % (label, service["count"], len(wire), cells(service, wire), note))
if rate > 0:
    # "2027-01-01T02:10:00.123456789Z": the schedule's start to the nanosecond.
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{9})Z", summary["start"])
    if m is None:
        sys.exit("bench/load: the summary's start is %r" % summary["start"])
    fields = [int(g) for g in m.groups()]
    start = calendar.timegm(tuple(fields[:6]) + (0, 0, 0)) * 10**9 + fields[6]
    milli = rate * 1000
    due = lambda k: start + k * 10**12 // milli
    by_send = sorted(spans, key=lambda span: span[0])
    latency = sorted(e - due(k) for k, (b, e) in enumerate(by_send) if e is not None)
    print("%-12s %7d %7d  %s%s" % (label, summary["latency"]["all"]["count"], len(latency),
                                   cells(summary["latency"]["all"], latency), note))
PY
  wire_rows+=("$(sed -n 1p "$work/wire.txt")")
  if [ "$rate" != 0 ]; then latency_rows+=("$(sed -n 2p "$work/wire.txt")"); fi
done

echo
echo "load mode on loopback, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores: one small object, closed loop on one thread and 16 connections, ${seconds} s runs, medians of $rounds rounds"
printf '%-22s %12s %14s %14s\n' "direct to nginx" "req/s" "req/CPU-s" "CPU us/req"
for row in "${direct_rows[@]}"; do read -r t r c u <<< "$row"; printf '%-22s %12s %14s %14s\n' "  $t" "$r" "$c" "$u"; done
if [ ${#ats_rows[@]} -gt 0 ]; then
  printf '%-22s %12s %14s %14s\n' "through Traffic Server" "req/s" "req/CPU-s" "CPU us/req"
  for row in "${ats_rows[@]}"; do read -r t r c u <<< "$row"; printf '%-22s %12s %14s %14s\n' "  $t" "$r" "$c" "$u"; done
fi
echo
echo "the rate asked against the rate held, direct to nginx, 64 connections, ${seconds} s (ms)"
printf '%-8s %10s %9s  %6s  %8s %8s %8s %8s\n' "asked" "held" "off" "late" "wait p99" "p50" "p99" "max"
for row in "${paced_rows[@]}"; do echo "$row"; done
echo
printf '%-34s %12s %12s\n' "peak RSS (MiB), 10000/s for 3 s" "client" "wrk"
for row in "${rss_rows[@]}"; do echo "$row"; done
echo
echo "service times against the wire (client/wire, ms), direct to nginx, 16 connections, one thread; closed loop: 100000 requests, paced: ${seconds} s"
printf '%-12s %7s %7s  %s\n' "" "replies" "wire" "client/wire and the client's difference"
for row in "${wire_rows[@]}"; do echo "$row"; done
echo
echo "latencies against the wire (client/wire, ms), the same paced runs: from each request's due time to its reply's last byte"
printf '%-12s %7s %7s  %s\n' "" "replies" "wire" "client/wire and the client's difference"
for row in "${latency_rows[@]}"; do echo "$row"; done
