#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the HTTP date parser, the
# keep-alive reply framing, the reading of reply heads and of the cache's
# reply to a CONNECT, which read bytes from the peer) and runs each for the
# given number of seconds (default 60) under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target parse_http_date_fuzz reply_framing_fuzz reply_head_fuzz tunnel_reply_fuzz
run() {
  local target=$1 seeds=$2 corpus=build-fuzz/corpus-$1
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/
  # Only the closing statistics are of interest on success. Inputs run past
  # the framing's 1024-byte line buffer, so its overflow paths are reached.
  "./build-fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    "$corpus" 2> "build-fuzz/$target.log" || { tail -50 "build-fuzz/$target.log"; return 1; }
  tail -12 "build-fuzz/$target.log"
}
run parse_http_date_fuzz fuzz/seeds-date
run reply_framing_fuzz fuzz/seeds-framing
run reply_head_fuzz fuzz/seeds-head
run tunnel_reply_fuzz fuzz/seeds-tunnel
