#!/usr/bin/env bash
# Installs what building, testing and the real-cache demo need on Debian 12,
# the monitoring engines of scripts/monitoring-engines.sh among them.
set -euo pipefail

packages=(
  cmake g++ make pkg-config dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev clang-format clang-tidy shellcheck cppcheck valgrind
  trafficserver nginx-light openssl
  man-db groff-base lintian
  libssl-dev
  curl hyperfine time tzdata wrk nghttp2-client tcpdump
  python3 gnuplot-nox
  nagios4 prometheus prometheus-node-exporter
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
# The packages' own services are not wanted: the tests start private
# instances on loopback ports of their own.
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
