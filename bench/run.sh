#!/usr/bin/env bash
# Measures client against curl on loopback, side by side in one run, and
# prints one table. Public tools only: nginx as the bulk server (sendfile),
# hyperfine for times, /usr/bin/time for CPU and peak memory; for the
# tunnel's rows a real cache (Traffic Server) in front of nginx over TLS,
# from scripts/real-cache.sh. Then load mode's rows (bench/load.sh): against
# wrk and h2load, direct to nginx and through the same Traffic Server.
#
#   bash bench/run.sh [--smoke] [CLIENT]
#
# --smoke moves 16 MiB once per command instead of 1 GiB several times, and
# runs load mode for a second only, to check the benchmark works. CLIENT defaults to build/client/client.
# BENCH_PACE_COUNT sets the length of the paced series (default 1000, 100
# with --smoke).
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
client=$(realpath "${1:-build/client/client}")
for tool in nginx curl hyperfine cc /usr/bin/time traffic_server; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$client" ] || { echo "bench: no client at $client; build it first" >&2; exit 1; }

if [ $smoke -eq 1 ]; then size_mib=16 runs=1 tiny_runs=5 warmup=0
else size_mib=1024 runs=15 tiny_runs=500 warmup=2; fi
port=${BENCH_PORT:-39190}

work=$(mktemp -d /tmp/client-bench-XXXXXX)
cleanup() {
  [ ! -d "$work/rig" ] || bash scripts/real-cache.sh stop "$work/rig" >/dev/null 2>&1 || true
  [ -s "$work/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/log" "$work/out"

cc -O2 -o "$work/minimal_client" bench/minimal_client.c
cc -O2 -o "$work/discard_reader" bench/discard_reader.c
head -c $((size_mib * 1048576)) /dev/zero > "$work/www/big.bin"
printf 'tiny reply body\n' > "$work/www/tiny.txt"

user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user root;"
cat > "$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx.pid;
error_log $work/log/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$port; root $work/www;
    # An upload's sink: the body is read and dropped.
    location /sink { return 204; }
  }
}
CONF
chmod 755 "$work"
nginx -p "$work" -c "$work/nginx.conf" -e "$work/log/error.log"
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

big=http://127.0.0.1:$port/big.bin
tiny=http://127.0.0.1:$port/tiny.txt
proxy=http://127.0.0.1:$port
run_client="$client -h 127.0.0.1 -p $port"
run_curl="curl -s -x $proxy"

# Median seconds of each command, in order. The commands take turns, round
# after round, so a slow spell of the machine falls on all of them alike.
paired_medians() {
  local rounds=$1 i r start end
  shift
  local -a commands=("$@")
  : > "$work/paired.txt"
  for ((r = 0; r < rounds + warmup; r++)); do
    for i in "${!commands[@]}"; do
      start=$(date +%s%N)
      bash -c "${commands[$i]}" >/dev/null 2>&1
      end=$(date +%s%N)
      [ "$r" -lt "$warmup" ] || echo "$i $(( end - start ))" >> "$work/paired.txt"
    done
  done
  for i in "${!commands[@]}"; do
    awk -v i="$i" '$1 == i { print $2 }' "$work/paired.txt" | sort -n |
      awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.6f\n", m / 1e9 }'
  done
}

# Median seconds of each command, in order, from one hyperfine run.
medians() {
  local csv=$work/times.csv
  hyperfine --style none --warmup "$warmup" --runs "$@" --export-csv "$csv" >/dev/null 2>&1
  tail -n +2 "$csv" | cut -d, -f4
}

readarray -t null_times < <(paired_medians "$runs" \
  "$work/discard_reader $port $big" "$run_client $big > /dev/null" "$run_curl $big -o /dev/null")
readarray -t pipe_times < <(paired_medians "$runs" "$run_client $big | cat > /dev/null" "$run_curl $big | cat > /dev/null")
readarray -t file_times < <(paired_medians "$runs" "$run_client $big > $work/out/c.bin" "$run_curl $big -o $work/out/c.bin")
readarray -t tiny_times < <(medians "$tiny_runs" -N \
  "$work/minimal_client $port $tiny" "$run_client $tiny" "$run_curl $tiny")
# One ping exchange, plain and with every report the tool can make: the
# extra reading and writing happens after the measured span.
readarray -t ping_times < <(medians "$tiny_runs" -N \
  "$run_client -g 1 $tiny" "$run_client -g 1 -J -D $tiny")
# Monitoring: a single request as a check against the plain one (whole
# process), and the CPU per exchange of a -I 0.01 series with and without the
# metrics file rewritten every second.
readarray -t check_times < <(medians "$tiny_runs" -N "$run_client $tiny" "$run_client --nagios $tiny")
metrics_count=$([ $smoke -eq 1 ] && echo 20 || echo 300)
series_cpu() {
  /usr/bin/time -f '%U %S' -o "$work/time.txt" sh -c "$run_client -g $metrics_count -I 0.01 $1 $tiny 2> /dev/null"
  awk -v n="$metrics_count" '{ printf "%.1f", ($1 + $2) * 1e6 / n }' "$work/time.txt"
}
plain_series_us=$(series_cpu "")
metrics_series_us=$(series_cpu "--metrics $work/out/cache.prom --metrics-every 1")
# The measured span itself, in microseconds, as -J reports it over a series.
ping_count=$([ $smoke -eq 1 ] && echo 20 || echo 500)
span_us=$($run_client -g "$ping_count" -I 0.001 -J $tiny 2>/dev/null |
  awk -F'"total":' '/"exchange"/ { split($2, v, ","); print v[1] * 1e6 }' | sort -n |
  awk '{ v[NR] = $1 } END { printf "%.1f", NR ? v[int((NR + 1) / 2)] : 0 }')

# An upload from a pipe: client spools it and sends it with its length, curl
# sends it chunked as it reads; the same bytes in both.
sink=http://127.0.0.1:$port/sink
upload_client="head -c $((size_mib * 1048576)) /dev/zero | $run_client -m PUT -P /dev/stdin $sink"
upload_curl="head -c $((size_mib * 1048576)) /dev/zero | $run_curl -T - $sink"
readarray -t upload_times < <(paired_medians "$runs" "$upload_client" "$upload_curl")
upload_cpu() { /usr/bin/time -f '%U %S' -o "$work/time.txt" sh -c "$1 > /dev/null"; awk '{print $1 + $2}' "$work/time.txt"; }
upload_cpu_client=$(upload_cpu "$upload_client")
upload_cpu_curl=$(upload_cpu "$upload_curl")
# The same pipe with --http1.1: client sends it chunked as it reads, as curl does.
chunked_client="head -c $((size_mib * 1048576)) /dev/zero | $run_client --http1.1 -m PUT -P /dev/stdin $sink"
readarray -t chunked_times < <(paired_medians "$runs" "$chunked_client" "$upload_curl")
chunked_cpu_client=$(upload_cpu "$chunked_client")
chunked_cpu_curl=$(upload_cpu "$upload_curl")

# The pace of a long series at -I 0.01, from the start times -J reports
# (microseconds of the wall clock): how late exchange N starts against its
# schedule, the first start plus N - 1 intervals, and the spread of the
# start-to-start intervals. An exchange longer than the interval restarts
# the schedule, and so adds to the first figure; the late count shows when.
pace_count=${BENCH_PACE_COUNT:-$([ $smoke -eq 1 ] && echo 100 || echo 1000)}
read -r pace_drift pace_sd pace_range pace_late < <($run_client -g "$pace_count" -I 0.01 -J $tiny 2>/dev/null |
  awk -v n="$pace_count" -F'"time":"' '/"summary"/ { late = match($0, /"late":[0-9]+/) ? substr($0, RSTART + 7, RLENGTH - 7) : "-" }
    /"exchange"/ {
      split($2, v, "T"); split(v[2], c, /[:Z]/)
      t = c[1] * 3600 + c[2] * 60 + c[3]
      if (k > 0 && t < start[k]) t += 86400   # past midnight
      start[++k] = t
    }
    END {
      if (k < n) { print "nan nan nan -"; exit }
      for (i = 2; i <= n; i++) { d = start[i] - start[i - 1]; sum += d; squares += d * d
        if (i == 2 || d < low) low = d; if (i == 2 || d > high) high = d }
      mean = sum / (n - 1)
      variance = squares / (n - 1) - mean * mean
      printf "%.3f %.3f %.3f %s\n", (start[n] - start[1] - (n - 1) * 0.01) * 1000,
        sqrt(variance > 0 ? variance : 0) * 1000, (high - low) * 1000, late == "" ? "-" : late
    }')

# Peak RSS of a -D -J series by its length: the totals are kept one by one
# only up to 65 536, then in log buckets, so memory stops growing there. At
# -I 0.001 a million exchanges take over a quarter of an hour: that row comes
# only with BENCH_SERIES_MAX=1000000.
series_max=${BENCH_SERIES_MAX:-$([ $smoke -eq 1 ] && echo 1000 || echo 100000)}
series_rss=()
for ((count = 1000; count <= series_max; count *= 10)); do
  /usr/bin/time -f '%M' -o "$work/time.txt" $run_client -g "$count" -I 0.001 -D -J $tiny > /dev/null 2>&1
  series_rss+=("$count $(awk '{printf "%.2f", $1 / 1024}' "$work/time.txt")")
done

# CPU seconds (user + system) of one transfer into a pipe, and peak RSS of a
# tiny exchange, each from /usr/bin/time.
cpu() { /usr/bin/time -f '%U %S' -o "$work/time.txt" sh -c "$1 | cat > /dev/null"; awk '{print $1 + $2}' "$work/time.txt"; }
rss() { /usr/bin/time -f '%M' -o "$work/time.txt" sh -c "$1 > /dev/null"; awk '{printf "%.2f", $1 / 1024}' "$work/time.txt"; }
cpu_client=$(cpu "$run_client $big")
cpu_curl=$(cpu "$run_curl $big")
rss_minimal=$(rss "$work/minimal_client $port $tiny")
rss_client=$(rss "$run_client $tiny")
rss_curl=$(rss "$run_curl $tiny")

# Through a real cache's tunnel: Traffic Server tunnels CONNECT to nginx
# over TLS; the client with -C against curl -p -x, the same bulk object into
# a pipe, then CPU; the handshake as each tool times it (the client's tls
# phase, curl's time_appconnect, both from the start of the exchange); and
# one ping exchange on a new connection against one on a kept one (-Q), in
# the tunnel and plain through the cache.
rig=$work/rig
bash scripts/real-cache.sh start "$rig" "${BENCH_RIG_PORT:-39191}" "${BENCH_RIG_ORIGIN_PORT:-39192}" >/dev/null
bash scripts/real-cache.sh make-bulk "$rig" "$size_mib" >/dev/null
rig_env() { sed -n "s/^$1=//p" "$rig/env"; }
rig_proxy=$(rig_env PROXY_PORT) tls_port=$(rig_env TLS_PORT) ca_file=$(rig_env CA_FILE)
tls_big=https://localhost:$tls_port$(rig_env BULK_PATH)
tls_tiny=https://localhost:$tls_port/static.txt
plain_tiny=http://127.0.0.1:$(rig_env ORIGIN_PORT)/static.txt
tunnel_client="$client -C --cacert $ca_file -h 127.0.0.1 -p $rig_proxy"
tunnel_curl="curl -s -p -x http://127.0.0.1:$rig_proxy --cacert $ca_file"
readarray -t tunnel_times < <(paired_medians "$runs" "$tunnel_client $tls_big | cat > /dev/null" \
  "$tunnel_curl $tls_big | cat > /dev/null")
cpu_tunnel_client=$(cpu "$tunnel_client $tls_big")
cpu_tunnel_curl=$(cpu "$tunnel_curl $tls_big")
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", NR ? v[int((NR + 1) / 2)] : 0 }'; }
# A JSON key's values in milliseconds, from the second exchange on.
json_ms() { awk -v key="\"$1\":" -F, '/"exchange"/ && !/"seq":1,/ {
  for (i = 1; i <= NF; i++) if (index($i, key) == 1) { sub(key, "", $i); if ($i != "null") print $i * 1000 } }' | median; }
hs_count=$([ $smoke -eq 1 ] && echo 10 || echo 200)
tls_client_ms=$($tunnel_client -g "$hs_count" -I 0.01 -J "$tls_tiny" 2>/dev/null | json_ms tls)
tls_curl_ms=$(for _ in $(seq "$hs_count"); do $tunnel_curl -o /dev/null -w '%{time_appconnect}\n' "$tls_tiny"; done |
  awk '{ print $1 * 1000 }' | median)
tunnel_new_ms=$($tunnel_client -g "$hs_count" -I 0.01 -J "$tls_tiny" 2>/dev/null | json_ms total)
tunnel_kept_ms=$($tunnel_client -Q -g "$hs_count" -I 0.01 -J "$tls_tiny" 2>/dev/null | json_ms total)
plain_new_ms=$($client -h 127.0.0.1 -p "$rig_proxy" -g "$hs_count" -I 0.01 -J "$plain_tiny" 2>/dev/null | json_ms total)
plain_kept_ms=$($client -h 127.0.0.1 -p "$rig_proxy" -Q -g "$hs_count" -I 0.01 -J "$plain_tiny" 2>/dev/null | json_ms total)

gib=$(awk -v m="$size_mib" 'BEGIN { print m / 1024 }')
rate() { awk -v s="$1" -v g="$gib" 'BEGIN { printf "%.2f", g * 1.073741824 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per_gib() { awk -v c="$1" -v g="$gib" 'BEGIN { printf "%.3f", c / g }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }

echo "client vs curl on loopback, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r)"
echo "bulk: ${size_mib} MiB from nginx (sendfile), medians of $runs paired rounds; tiny: medians of $tiny_runs runs (hyperfine)"
printf '%-34s %12s %12s %14s\n' "measure" "client" "curl" "client/curl"
printf '%-34s %12s %12s %14s\n' "into /dev/null (GB/s)" "$(rate "${null_times[1]}")" "$(rate "${null_times[2]}")" "$(ratio "${null_times[2]}" "${null_times[1]}")"
printf '%-34s %12s %12s %14s\n' "into a pipe read by cat (GB/s)" "$(rate "${pipe_times[0]}")" "$(rate "${pipe_times[1]}")" "$(ratio "${pipe_times[1]}" "${pipe_times[0]}")"
printf '%-34s %12s %12s %14s\n' "into a file (GB/s)" "$(rate "${file_times[0]}")" "$(rate "${file_times[1]}")" "$(ratio "${file_times[1]}" "${file_times[0]}")"
printf '%-34s %12s %12s %14s\n' "CPU per GiB into a pipe (s)" "$(per_gib "$cpu_client")" "$(per_gib "$cpu_curl")" "$(ratio "$cpu_client" "$cpu_curl")"
printf '%-34s %12s %12s %14s\n' "upload from a pipe (GB/s)" "$(rate "${upload_times[0]}")" "$(rate "${upload_times[1]}")" "$(ratio "${upload_times[1]}" "${upload_times[0]}")"
printf '%-34s %12s %12s %14s\n' "CPU per GiB, upload from a pipe (s)" "$(per_gib "$upload_cpu_client")" "$(per_gib "$upload_cpu_curl")" "$(ratio "$upload_cpu_client" "$upload_cpu_curl")"
printf '%-34s %12s %12s %14s\n' "upload, pipe, --http1.1 (GB/s)" "$(rate "${chunked_times[0]}")" "$(rate "${chunked_times[1]}")" "$(ratio "${chunked_times[1]}" "${chunked_times[0]}")"
printf '%-34s %12s %12s %14s\n' "CPU per GiB, --http1.1 upload (s)" "$(per_gib "$chunked_cpu_client")" "$(per_gib "$chunked_cpu_curl")" "$(ratio "$chunked_cpu_client" "$chunked_cpu_curl")"
printf '%-34s %12s %12s %14s\n' "tiny reply, whole process (ms)" "$(ms "${tiny_times[1]}")" "$(ms "${tiny_times[2]}")" "$(ratio "${tiny_times[1]}" "${tiny_times[2]}")"
printf '%-34s %12s %12s %14s\n' "tiny reply, peak RSS (MiB)" "$rss_client" "$rss_curl" "$(ratio "$rss_client" "$rss_curl")"
echo
printf '%-34s %12s %12s %14s\n' "ping mode" "plain" "-J -D" "(-J -D)/plain"
printf '%-34s %12s %12s %14s\n' "one exchange, whole process (ms)" "$(ms "${ping_times[0]}")" "$(ms "${ping_times[1]}")" "$(ratio "${ping_times[1]}" "${ping_times[0]}")"
printf '%-34s %12s\n' "measured span, median (us)" "$span_us"
echo
printf '%-34s %12s %12s %14s\n' "monitoring" "plain" "monitored" "monitored/plain"
printf '%-34s %12s %12s %14s\n' "single request, --nagios (ms)" "$(ms "${check_times[0]}")" "$(ms "${check_times[1]}")" "$(ratio "${check_times[1]}" "${check_times[0]}")"
printf '%-34s %12s %12s %14s\n' "CPU per exchange, --metrics 1 s (us)" "$plain_series_us" "$metrics_series_us" "$(ratio "$metrics_series_us" "$plain_series_us")"
echo
printf '%-34s %12s\n' "pace, -g $pace_count -I 0.01" "ms"
printf '%-34s %12s\n' "exchange $pace_count late by" "$pace_drift"
printf '%-34s %12s\n' "start-to-start interval, stdev" "$pace_sd"
printf '%-34s %12s\n' "start-to-start interval, max - min" "$pace_range"
printf '%-34s %12s\n' "late starts (-J summary)" "$pace_late"
echo
printf '%-34s %12s\n' "-D -J series, -I 0.001" "peak RSS (MiB)"
for row in "${series_rss[@]}"; do
  read -r count mib <<< "$row"
  printf '%-34s %12s\n' "  $count exchanges" "$mib"
done
echo
echo "through Traffic Server's tunnel to nginx over TLS (-C; curl -p -x): ${size_mib} MiB, medians of $runs paired rounds; handshake and ping: medians of $hs_count exchanges"
printf '%-34s %12s %12s %14s\n' "tunnel, TLS" "client" "curl" "client/curl"
printf '%-34s %12s %12s %14s\n' "into a pipe read by cat (GB/s)" "$(rate "${tunnel_times[0]}")" "$(rate "${tunnel_times[1]}")" "$(ratio "${tunnel_times[1]}" "${tunnel_times[0]}")"
printf '%-34s %12s %12s %14s\n' "CPU per GiB into a pipe (s)" "$(per_gib "$cpu_tunnel_client")" "$(per_gib "$cpu_tunnel_curl")" "$(ratio "$cpu_tunnel_client" "$cpu_tunnel_curl")"
printf '%-34s %12s %12s %14s\n' "TLS done, from the start (ms)" "$tls_client_ms" "$tls_curl_ms" "$(ratio "$tls_client_ms" "$tls_curl_ms")"
printf '%-34s %12s %12s %14s\n' "one ping exchange (ms)" "new" "kept (-Q)" "new/kept"
printf '%-34s %12s %12s %14s\n' "  in the tunnel, TLS" "$tunnel_new_ms" "$tunnel_kept_ms" "$(ratio "$tunnel_new_ms" "$tunnel_kept_ms")"
printf '%-34s %12s %12s %14s\n' "  plain, through the cache" "$plain_new_ms" "$plain_kept_ms" "$(ratio "$plain_new_ms" "$plain_kept_ms")"
echo
printf '%-34s %12s %26s\n' "baseline" "value" "client/baseline"
printf '%-34s %12s %26s\n' "sender's limit, kernel discard (GB/s)" "$(rate "${null_times[0]}")" "$(ratio "${null_times[0]}" "${null_times[1]}")"
printf '%-34s %12s %26s\n' "minimal C client, tiny (ms)" "$(ms "${tiny_times[0]}")" "$(ratio "${tiny_times[1]}" "${tiny_times[0]}")"
printf '%-34s %12s %26s\n' "minimal C client, peak RSS (MiB)" "$rss_minimal" "$(ratio "$rss_client" "$rss_minimal")"

# Load mode, through the same Traffic Server as the tunnel's rows.
if [ $smoke -eq 1 ]; then
  echo
  bash bench/load.sh --smoke "$client"
else
  bash bench/load.sh "$client" "$rig"
fi
