#!/usr/bin/env bash
# cmake --install puts the tools, the library, its headers, the man pages
# (compressed), the bash completions, the licence and the changelog in their
# usual places under the prefix.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d /tmp/client-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
status=0
for file in bin/client lib/libclientsupport.a share/man/man1/client.1.gz \
            share/bash-completion/completions/client share/doc/client/copyright share/doc/client/changelog.gz \
            bin/client-plot share/man/man1/client-plot.1.gz share/bash-completion/completions/client-plot \
            include/clientsupport/alloc.h include/clientsupport/render.h include/clientsupport/time_pair.h \
            include/clientsupport/ratio.h include/clientsupport/chars.h include/clientsupport/http_date_parse.h; do
  [ -e "$prefix/$file" ] || { echo "missing after install: $file"; status=1; }
done
usage=$("$prefix/bin/client" 2>&1 || true)
grep -q "^Usage: " <<<"$usage" || { echo "installed client does not run"; status=1; }
# man finds the compressed page under the prefix and renders it.
page=$(man -M "$prefix/share/man" -w client 2>&1) || true
[ "$page" = "$prefix/share/man/man1/client.1.gz" ] || { echo "man -w client under the prefix: $page"; status=1; }
rendered=$(MANWIDTH=80 man -M "$prefix/share/man" client 2>&1) || true
grep -q '^SYNOPSIS$' <<<"$rendered" || { echo "man does not render the installed page: $rendered"; status=1; }
[ -x "$prefix/bin/client-plot" ] || { echo "installed client-plot is not executable"; status=1; }
plot_usage=$("$prefix/bin/client-plot" --help 2>&1 || true)
grep -q "^Usage: client-plot " <<<"$plot_usage" || { echo "installed client-plot does not run"; status=1; }
title=$(gzip -dc "$prefix/share/man/man1/client-plot.1.gz" 2>/dev/null | head -n1 || true)
[[ $title == '.TH CLIENT\-PLOT 1 '*'"client '* ]] || { echo "client-plot man page title: $title"; status=1; }
exit $status
