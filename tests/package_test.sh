#!/usr/bin/env bash
# The Debian package: its files, its control fields, and the packaged tool
# fetching through a real peer on loopback. Skips (77) without dpkg-deb.
# It packages the build tree as it is and builds nothing: other tests run
# the same binaries meanwhile.
set -euo pipefail
build_dir=$1
source_dir=$2
version=$3
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed: skipped"; exit 77; }

work=$(mktemp -d /tmp/client-package-XXXXXX)
peer=
cleanup() {
    [ -n "$peer" ] && kill "$peer" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# CPack on a Makefile tree first makes the "preinstall" target, which builds
# "all", so over a stale tree it would relink binaries while other tests run
# them. It runs no such step for a Ninja tree, whose install needs none: named
# here, Ninja leaves CPack only the tree's own install rules
# ($build_dir/cmake_install.cmake, which are the same whatever the
# generator), run on the tree as built. Only `cmake --build BUILD --target
# package` builds first.
cat >"$work/CPackConfig.cmake" <<EOF
include("$(realpath "$build_dir")/CPackConfig.cmake")
set(CPACK_CMAKE_GENERATOR Ninja)
EOF
if ! cpack -G DEB --config "$work/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/client_${version}_${arch}.deb
[ -f "$deb" ] || { echo "no $(basename "$deb"); made:"; ls "$work/out"; exit 1; }
status=0
fail() { echo "$*"; status=1; }

# Files: everything under /usr and owned by root.
listing=$(dpkg-deb -c "$deb")
wanted=(./usr/bin/client ./usr/share/man/man1/client.1.gz
        ./usr/share/bash-completion/completions/client ./usr/share/doc/client/copyright
        ./usr/share/doc/client/changelog.gz ./usr/lib/libclientsupport.a
        ./usr/bin/client-plot ./usr/share/man/man1/client-plot.1.gz
        ./usr/share/bash-completion/completions/client-plot)
for header in "$source_dir"/lib/*.h; do wanted+=("./usr/include/clientsupport/$(basename "$header")"); done
paths=$(awk '{print $NF}' <<<"$listing")
for file in "${wanted[@]}"; do
    grep -qxF "$file" <<<"$paths" || fail "not in the package: $file"
done
outside=$(grep -vE '^\./(usr/.*)?$' <<<"$paths" || true)
[ -z "$outside" ] || fail "outside /usr: $outside"
not_root=$(awk '$2 != "root/root" {print $NF}' <<<"$listing")
[ -z "$not_root" ] || fail "not owned by root: $not_root"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = client ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Maintainer)" = "client maintainers <maintainers@users.noreply.c-seed-732ec150.example>" ] ||
    fail "Maintainer: $(field Maintainer)"
grep -qE '(^|, )libc6( |,|$)' <<<"$(field Depends)" || fail "Depends lacks libc6: '$(field Depends)'"
description=$(field Description)
[ -n "$(head -n1 <<<"$description")" ] && [ "$(wc -l <<<"$description")" -gt 1 ] ||
    fail "Description without a summary and a body: '$description'"
[ -z "$(field Homepage)" ] || fail "Homepage: $(field Homepage)"

# The unpacked files.
root=$work/root
dpkg -x "$deb" "$root"
[ "$("$root/usr/bin/client" --version)" = "client $version" ] || fail "--version: $("$root/usr/bin/client" --version)"
# Compressed files as gzip -9n makes them: best compression (XFL 2), and no
# file name (FLG bit 3) and no time stamp (MTIME 0) in the header, so that
# the same text always gives the same bytes.
gzip_9n() {
    local header
    read -ra header < <(od -An -tu1 -N10 "$1")
    [ "${header[0]}" = 31 ] && [ "${header[1]}" = 139 ] || { fail "not gzip: $1"; return; }
    (( (header[3] & 8) == 0 )) || fail "file name stored in $1"
    [ "${header[*]:4:4}" = "0 0 0 0" ] || fail "time stamp stored in $1: ${header[*]:4:4}"
    [ "${header[8]}" = 2 ] || fail "not compressed with -9: $1 (XFL ${header[8]})"
    gzip -t "$1" || fail "corrupt: $1"
}
man_page=$root/usr/share/man/man1/client.1.gz
gzip_9n "$man_page"
# sed reads the page whole: head would leave gzip to die of a broken pipe
# once the page is larger than a pipe holds.
title=$(gzip -dc "$man_page" | sed -n 1p)
[[ $title == '.TH CLIENT 1 '*" \"client $version\""* ]] || fail "man page title: $title"
diff <(tail -n +2 "$source_dir/docs/client.1") <(gzip -dc "$man_page" | tail -n +2) >/dev/null ||
    fail "the packaged man page differs from docs/client.1 below its title"
rendered=$(MANWIDTH=80 man -l "$man_page" 2>&1) || true
grep -q '^SYNOPSIS$' <<<"$rendered" || fail "man does not render the packaged page: $rendered"

# The changelog: Debian's format, its newest entry for this version by the
# package's maintainer, and the same text as packaging/changelog.
changelog=$root/usr/share/doc/client/changelog.gz
gzip_9n "$changelog"
gzip -dc "$changelog" >"$work/changelog"
cmp -s "$source_dir/packaging/changelog" "$work/changelog" ||
    fail "the packaged changelog differs from packaging/changelog"
entry() { dpkg-parsechangelog -l "$work/changelog" -S "$1"; }
[ "$(entry Source)" = client ] || fail "changelog Source: $(entry Source)"
[ "$(entry Version)" = "$version" ] || fail "changelog Version: $(entry Version), not $version"
[ "$(entry Maintainer)" = "$(field Maintainer)" ] || fail "changelog Maintainer: $(entry Maintainer)"
[ -n "$(entry Distribution)" ] && [ -n "$(entry Urgency)" ] && [ -n "$(entry Timestamp)" ] ||
    fail "changelog entry without a distribution, urgency or date"

# The packaged binary is stripped: no symbol table and no debug sections.
sections=$(readelf -SW "$root/usr/bin/client" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')
grep -qx .text <<<"$sections" || fail "no sections read from usr/bin/client"
unstripped=$(grep -E '^\.(symtab|debug_.*|zdebug_.*)$' <<<"$sections" || true)
[ -z "$unstripped" ] || fail "usr/bin/client is not stripped: $(tr '\n' ' ' <<<"$unstripped")"
cmp -s "$source_dir/scripts/client-completion.bash" "$root/usr/share/bash-completion/completions/client" ||
    fail "the packaged completion differs from scripts/client-completion.bash"
cmp -s "$source_dir/plot/client-plot" "$root/usr/bin/client-plot" ||
    fail "the packaged client-plot differs from plot/client-plot"
[ -x "$root/usr/bin/client-plot" ] || fail "the packaged client-plot is not executable"
plot_page=$root/usr/share/man/man1/client-plot.1.gz
gzip_9n "$plot_page"
diff <(tail -n +2 "$source_dir/docs/client-plot.1") <(gzip -dc "$plot_page" | tail -n +2) >/dev/null ||
    fail "the packaged client-plot man page differs from docs/client-plot.1 below its title"
[[ $(gzip -dc "$plot_page" | sed -n 1p) == *" \"client $version\""* ]] ||
    fail "client-plot man page title: $(gzip -dc "$plot_page" | sed -n 1p)"
cmp -s "$source_dir/scripts/client-plot-completion.bash" "$root/usr/share/bash-completion/completions/client-plot" ||
    fail "the packaged completion differs from scripts/client-plot-completion.bash"
grep -qE '(^|, )python3(,|$)' <<<"$(field Depends)" && grep -q 'gnuplot' <<<"$(field Depends)" ||
    fail "Depends lacks python3 and gnuplot: '$(field Depends)'"
grep -qx 'License: MIT' "$root/usr/share/doc/client/copyright" || fail "copyright file without License: MIT"

# The packaged tool against a one-shot peer on loopback: it records the
# request head and answers with bytes that include a NUL, CR LF and 0xff.
printf 'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n\x00\x01\xff\r\nbody end' >"$work/reply"
mkfifo "$work/port"
exec 3<>"$work/port"
perl -MIO::Socket::INET -e '
    alarm 60;
    my ($reply_path, $request_path) = @ARGV;
    my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0,
                                       Listen => 1, ReuseAddr => 1) or die "listen: $!";
    print STDOUT $server->sockport, "\n";
    close STDOUT;
    my $peer = $server->accept or die "accept: $!";
    my $head = "";
    while ($head !~ /\r\n\r\n/) { sysread($peer, $head, 4096, length $head) or last; }
    open my $out, ">", $request_path or die; print $out $head; close $out;
    open my $in, "<", $reply_path or die; binmode $in; local $/; my $reply = <$in>;
    print $peer $reply;
    close $peer;
' "$work/reply" "$work/request" >&3 &
peer=$!
read -r -t 60 -u 3 port || { echo "the peer did not start"; exit 1; }
client_status=0
"$root/usr/bin/client" -h 127.0.0.1 -p "$port" http://origin.test/object >"$work/stdout" || client_status=$?
# A client that never connected leaves the peer waiting for it.
[ "$client_status" -eq 0 ] || kill "$peer" 2>/dev/null || true
wait "$peer" || fail "the peer failed"
peer=
[ "$client_status" -eq 0 ] || fail "packaged client exited with $client_status"
cmp -s "$work/reply" "$work/stdout" || fail "standard output differs from the reply: $(od -c "$work/stdout" | head)"
[ "$(head -n1 "$work/request")" = $'GET http://origin.test/object HTTP/1.0\r' ] ||
    fail "request line: $(head -n1 "$work/request" | od -c | head -n2)"
exit $status
