#!/usr/bin/env bash
# Times client-plot on synthetic runs of 100000 exchanges (a mix of hits,
# misses, stale and unknown verdicts, HTTP errors, a few failures and an
# outage of a hundred, a long tail of slow ones) and prints two lines: the
# medians for an SVG and a PNG picture of one run, and of two such runs
# compared (the second slower by a third).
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

make_run() {  # SEED SLOWER: a run on standard output
    python3 - "$count" "$1" "$2" <<'PY'
import random, sys, time
count, seed, slower = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
rng = random.Random(seed)
start = 1797811680.0  # 2026-12-21 00:08:00 UTC
write = sys.stdout.write
outage = range(count // 2, count // 2 + 100)
for seq in range(1, count + 1):
    at = start + (seq - 1) * 0.2 + rng.random() * 0.001
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(at)) + ".%06dZ" % int(at % 1 * 1e6)
    roll = rng.random()
    if roll < 0.01 or seq in outage:
        write('{"type":"exchange","seq":%d,"time":"%s","address":null,"connect":null,"first_byte":null,'
              '"total":0.000071,"bytes":0,"status":null,"cache":null,'
              '"error":"Cannot connect to 127.0.0.1:3128: Connection refused"}\n' % (seq, stamp))
        continue
    cache = "hit" if roll < 0.8 else "miss" if roll < 0.93 else "stale" if roll < 0.97 else None
    total = rng.lognormvariate(-7.7 if cache == "hit" else -6.0, 0.4) * slower
    if rng.random() < 0.001:
        total *= 300  # the long tail
    status = 502 if rng.random() < 0.01 else 200
    write('{"type":"exchange","seq":%d,"time":"%s","address":"127.0.0.1:3128","connect":%.6f,'
          '"first_byte":%.6f,"total":%.6f,"bytes":312,"status":%d,"cache":%s,"error":null}\n'
          % (seq, stamp, total * 0.1, total * 0.9, total, status,
             "null" if cache is None else '"%s"' % cache))
PY
}
make_run 2026 1.0 >"$work/run.jsonl"
make_run 2027 1.33 >"$work/after.jsonl"

median_seconds() {  # FORMAT INPUTS...: the median wall time of client-plot writing it, in seconds
    local format=$1 out=$work/picture.$1
    shift
    if command -v hyperfine >/dev/null; then
        local inputs=""
        for input in "$@"; do inputs+=" '$input'"; done
        hyperfine --runs 5 --warmup 1 --style none --export-json "$work/$format.json" \
            "'$tool' -o '$out'$inputs" >/dev/null
        python3 -c 'import json, sys; print("%.2f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/$format.json"
    else
        local times=() begin end
        for _ in 1 2 3; do
            begin=$EPOCHREALTIME
            "$tool" -o "$out" "$@"
            end=$EPOCHREALTIME
            times+=("$(echo "$end - $begin" | bc)")
        done
        printf '%s\n' "${times[@]}" | sort -n | sed -n 2p | xargs printf '%.2f\n'
    fi
}
machine="$(nproc) cores, $(uname -r)"
svg=$(median_seconds svg "$work/run.jsonl")
svg_size=$(du -k "$work/picture.svg" | cut -f1)
png=$(median_seconds png "$work/run.jsonl")
echo "client-plot, $count exchanges: SVG ${svg} s (${svg_size} KiB), PNG ${png} s ($machine)"
svg=$(median_seconds svg "$work/run.jsonl" "$work/after.jsonl")
svg_size=$(du -k "$work/picture.svg" | cut -f1)
png=$(median_seconds png "$work/run.jsonl" "$work/after.jsonl")
echo "client-plot, two runs of $count exchanges compared: SVG ${svg} s (${svg_size} KiB), PNG ${png} s ($machine)"
