#!/usr/bin/env bash
# Times client-plot on a synthetic run of 100000 exchanges (a mix of hits,
# misses, stale and unknown verdicts and a few failures, a long tail of slow
# ones) and prints one line: the medians for an SVG and a PNG picture.
#
#   bash bench/plot.sh [CLIENT_PLOT] [EXCHANGES]
#
# CLIENT_PLOT defaults to plot/client-plot; hyperfine is used when installed,
# else bash's own clock over three runs.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-plot/client-plot}")
count=${2:-100000}
[ -x "$tool" ] || { echo "bench/plot: no client-plot at $tool" >&2; exit 1; }
command -v gnuplot >/dev/null || { echo "bench/plot: gnuplot is missing (bash scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/client-plot-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$count" >"$work/run.jsonl" <<'PY'
import random, sys, time
count = int(sys.argv[1])
rng = random.Random(2026)
start = 1797811680.0  # 2026-12-21 00:08:00 UTC
write = sys.stdout.write
ok = 0
for seq in range(1, count + 1):
    at = start + (seq - 1) * 0.2 + rng.random() * 0.001
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(at)) + ".%06dZ" % int(at % 1 * 1e6)
    roll = rng.random()
    if roll < 0.01:
        write('{"type":"exchange","seq":%d,"time":"%s","address":null,"connect":null,"first_byte":null,'
              '"total":null,"bytes":0,"status":null,"cache":null,'
              '"error":"Cannot connect to 127.0.0.1:3128: Connection refused"}\n' % (seq, stamp))
        continue
    cache = "hit" if roll < 0.8 else "miss" if roll < 0.93 else "stale" if roll < 0.97 else None
    total = rng.lognormvariate(-7.7 if cache == "hit" else -6.0, 0.4)
    if rng.random() < 0.001:
        total *= 300  # the long tail
    ok += 1
    write('{"type":"exchange","seq":%d,"time":"%s","address":"127.0.0.1:3128","connect":%.6f,'
          '"first_byte":%.6f,"total":%.6f,"bytes":312,"status":200,"cache":%s,"error":null}\n'
          % (seq, stamp, total * 0.1, total * 0.9, total, "null" if cache is None else '"%s"' % cache))
PY

median_seconds() {  # FORMAT: the median wall time of client-plot writing it, in seconds
    local out=$work/picture.$1
    if command -v hyperfine >/dev/null; then
        hyperfine --runs 5 --warmup 1 --style none --export-json "$work/$1.json" \
            "'$tool' -o '$out' '$work/run.jsonl'" >/dev/null
        python3 -c 'import json, sys; print("%.2f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/$1.json"
    else
        local times=() begin end
        for _ in 1 2 3; do
            begin=$EPOCHREALTIME
            "$tool" -o "$out" "$work/run.jsonl"
            end=$EPOCHREALTIME
            times+=("$(echo "$end - $begin" | bc)")
        done
        printf '%s\n' "${times[@]}" | sort -n | sed -n 2p | xargs printf '%.2f\n'
    fi
}
svg=$(median_seconds svg)
png=$(median_seconds png)
svg_size=$(du -k "$work/picture.svg" | cut -f1)
echo "client-plot, $count exchanges: SVG ${svg} s (${svg_size} KiB), PNG ${png} s ($(nproc) cores, $(uname -r))"
