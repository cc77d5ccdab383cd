#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (default build), checks it with
# lintian (no error and no warning), installs it with apt-get, checks that
# the tool and its man page work, removes it and checks that every file it
# installed is gone. Needs root or sudo and lintian; skips without root or
# sudo.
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

# Debian's own checks of the package: an error or a warning fails, the
# informational tags are shown. Lintian would rather not run as root (it
# unpacks what it checks), so as root it runs as nobody, on a copy that
# nobody can read.
command -v lintian >/dev/null ||
    { echo "check-package: lintian is not installed (scripts/install-deps.sh installs it)"; exit 1; }
lint_dir=$(mktemp -d /tmp/client-lintian-XXXXXX)
trap 'rm -rf "$lint_dir"' EXIT
cp "${debs[0]}" "$lint_dir/"
lint=(lintian)
if [ "$(id -u)" -eq 0 ]; then
    chmod a+rx "$lint_dir" && chmod a+r "$lint_dir"/*.deb
    lint=(runuser -u nobody -- env HOME="$lint_dir" lintian)
fi
if ! "${lint[@]}" --fail-on error,warning --display-info --tag-display-limit 0 "$lint_dir"/*.deb; then
    echo "check-package: lintian found errors or warnings in $(basename "${debs[0]}")"
    exit 1
fi
rm -rf "$lint_dir"
trap - EXIT
echo "check-package: lintian: no errors, no warnings"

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
[ "${page:-}" = /usr/share/man/man1/client.1.gz ] || { echo "check-package: man page at '${page:-}'"; status=1; }

files=$(dpkg -L client | while read -r path; do [ -d "$path" ] || echo "$path"; done)
remove
installed=false
for path in $files /usr/bin/client /usr/share/man/man1/client.1 /usr/share/man/man1/client.1.gz; do
    [ ! -e "$path" ] || { echo "check-package: still there after apt-get remove: $path"; status=1; }
done
[ $status -eq 0 ] && echo "check-package: installed, ran client -? and man -w client, removed cleanly"
exit $status
