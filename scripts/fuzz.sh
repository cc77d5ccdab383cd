#!/usr/bin/env bash
# Builds the libFuzzer target of the HTTP date parser with clang and runs it
# for the given number of seconds (default 60) under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCLIENT_FUZZ=ON -DCLIENT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target parse_http_date_fuzz
mkdir -p build-fuzz/corpus
cp fuzz/seeds/* build-fuzz/corpus/
./build-fuzz/fuzz/parse_http_date_fuzz -max_total_time="$seconds" -max_len=256 build-fuzz/corpus
