#!/usr/bin/env bash
# Builds the tool and runs the whole test suite: the format, lint and shell
# checks, then every test once as released and once under AddressSanitizer
# and UndefinedBehaviorSanitizer (warnings as errors in both builds), then
# the fuzz targets for a bounded time and one quick pass of the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# The sources follow .clang-format, and the scripts pass shellcheck.
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
clang-format --dry-run -Werror "${sources[@]}"
mapfile -t shell_scripts < <(git ls-files '*.sh' '*.bash' .ci/run)
shellcheck -S warning "${shell_scripts[@]}"

cmake --preset ci
cmake --build --preset ci -j "$jobs"
# The checks of .clang-tidy on the tool's and the library's sources.
run-clang-tidy -p build -quiet -j "$jobs" "$(pwd)/(client|lib)/.*\.cpp$" >build/clang-tidy.log 2>&1 ||
    { grep -E 'warning:|error:' -A3 build/clang-tidy.log; exit 1; }
# cppcheck's warnings, performance and portability checks on the same sources,
# as the build compiles them.
python3 - "$(pwd)" > build/cppcheck-sources.json <<'PY'
import json, sys
root = sys.argv[1]
entries = json.load(open("build/compile_commands.json"))
json.dump([e for e in entries if e["file"].startswith((root + "/client/", root + "/lib/"))], sys.stdout)
PY
cppcheck --project=build/cppcheck-sources.json --enable=warning,performance,portability \
    --inline-suppr --quiet --error-exitcode=1 -j "$jobs"
ctest --preset ci -j "$jobs"
# The Debian package installs, runs and removes cleanly.
bash scripts/check-package.sh build

cmake --preset ci-sanitize
cmake --build --preset ci-sanitize -j "$jobs"
ctest --preset ci-sanitize -j "$jobs"

bash scripts/fuzz.sh "${FUZZ_SECONDS:-45}"

# One quick pass of the benchmark, to keep it working; its figures mean
# nothing at this size.
bash bench/run.sh --smoke build/client/client
