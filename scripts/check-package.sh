#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (default build), installs it with
# apt-get, checks that the tool and its man page work, removes it and checks
# that every file it installed is gone. Needs root or sudo; skips otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null || ! sudo -n true 2>/dev/null; then
        echo "check-package: skipped: installing a package needs root or sudo without a password"
        exit 0
    fi
    as_root=(sudo -n)
fi
if dpkg-query -W -f='${Status}' client 2>/dev/null | grep -q 'install ok installed' ||
    [ -e /usr/bin/client ]; then
    echo "check-package: skipped: a client is already installed here; leaving it alone"
    exit 0
fi

rm -f "$build_dir"/client_*.deb
cmake --build "$build_dir" --target package
debs=("$build_dir"/client_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "check-package: expected one .deb, found: ${debs[*]}"; exit 1; }

export DEBIAN_FRONTEND=noninteractive
installed=false
remove() { "${as_root[@]}" apt-get remove -y client; }
trap '$installed && remove >/dev/null 2>&1 || true' EXIT
# apt-get takes a package file only by a path with a slash in it.
"${as_root[@]}" apt-get install -y "$(realpath "${debs[0]}")"
installed=true

status=0
usage_status=0
usage=$(client -? 2>&1 >/dev/null) || usage_status=$?
[ "$usage_status" -eq 1 ] || { echo "check-package: client -? exited with $usage_status, not 1"; status=1; }
grep -q '^Usage: client \[' <<<"$usage" && grep -q '^Options:$' <<<"$usage" ||
    { echo "check-package: client -? printed: $usage"; status=1; }
page=$(man -w client) || { echo "check-package: man -w client found no page"; status=1; }
[ "${page:-}" = /usr/share/man/man1/client.1 ] || { echo "check-package: man page at '${page:-}'"; status=1; }

files=$(dpkg -L client | while read -r path; do [ -d "$path" ] || echo "$path"; done)
remove
installed=false
for path in $files /usr/bin/client /usr/share/man/man1/client.1; do
    [ ! -e "$path" ] || { echo "check-package: still there after apt-get remove: $path"; status=1; }
done
[ $status -eq 0 ] && echo "check-package: installed, ran client -? and man -w client, removed cleanly"
exit $status
