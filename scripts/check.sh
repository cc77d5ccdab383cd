#!/usr/bin/env bash
# Builds the tool and runs the whole test suite: once as released and once
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# targets for a bounded time and one quick pass of the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
# The Debian package installs, runs and removes cleanly.
bash scripts/check-package.sh build

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

bash scripts/fuzz.sh "${FUZZ_SECONDS:-45}"

# One quick pass of the benchmark, to keep it working; its figures mean
# nothing at this size.
bash bench/run.sh --smoke build/client/client
