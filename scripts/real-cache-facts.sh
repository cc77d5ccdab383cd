#!/usr/bin/env bash
# Shows, with curl, what the real caches of scripts/real-cache.sh answer in
# the cases the end-to-end tests build on: CONNECT allowed and refused, TLS
# with the right, a wrong and an expired certificate, freshness and
# revalidation, only-if-cached, the chain's Via and Cache-Status, PURGE. Each
# case prints its request and the reply's status line and cache headers.
#
#   bash scripts/real-cache-facts.sh [PROXY_PORT ORIGIN_PORT EDGE_PORT PARENT_PORT]
#                                     (defaults 39130 39182 39230 39330)
set -euo pipefail
cd "$(dirname "$0")/.."
proxy_port=${1:-39130} origin_port=${2:-39182} edge_port=${3:-39230} parent_port=${4:-39330}

dir=$(mktemp -d /tmp/client-real-cache-facts-XXXXXX)
trap 'bash scripts/real-cache.sh stop "$dir"; rm -rf "$dir"' EXIT
bash scripts/real-cache.sh start "$dir" "$proxy_port" "$origin_port"
bash scripts/real-cache.sh start-chain "$dir" "$edge_port" "$parent_port"
# shellcheck source=/dev/null
. "$dir/env"
proxy=http://127.0.0.1:$proxy_port edge=http://127.0.0.1:$edge_port parent=http://127.0.0.1:$parent_port
plain=http://127.0.0.1:$origin_port named=http://localhost:$origin_port
tag=$$

# case TITLE CURL_ARGS...: the reply head's status line and cache headers.
case_() {
  local title=$1
  shift
  echo "== $title"
  printf '   curl'; printf ' %q' "$@"; echo
  curl -s -D - -o /dev/null "$@" | tr -d '\r' |
    grep -iE '^(HTTP/|(Via|Age|Cache-Status|Cache-Control|Expires|Last-Modified):)' | sed 's/^/   /' || true
}
fetches() { echo "   (the origin served it $(grep -c -- "$1 " "$DIR_LOG" || true) time(s) so far)"; }
DIR_LOG=$dir/log/origin-access.log

echo "# CONNECT and TLS (CA_FILE=$CA_FILE)"
for port in "$TLS_PORT" "$TLS_WRONG_NAME_PORT" "$TLS_EXPIRED_PORT"; do
  echo "== tunnel to 127.0.0.1:$port, certificate checked"
  curl -sS -p -x "$proxy" --cacert "$CA_FILE" -o /dev/null -w 'tunnel %{http_connect}, reply %{http_code}\n' \
    "https://127.0.0.1:$port/static.txt" 2>&1 | grep -v '^$' | grep -E '^(curl: |tunnel)' | sed 's/^/   /' || true
done
for target in "127.0.0.1:$origin_port" "127.0.0.1:1"; do
  echo "== CONNECT $target (not a TLS port of the origin)"
  curl -s -p -x "$proxy" -o /dev/null -w '   tunnel %{http_connect}\n' "https://$target/" || true
done

echo "# Freshness at the single cache (Via only, no Cache-Status)"
for object in fresh shared expires; do
  case_ "$object: first" -x "$proxy" "$plain/$object/object.txt?$tag"
  case_ "$object: second" -x "$proxy" "$plain/$object/object.txt?$tag"
  fetches "/$object/object.txt?$tag"
done
for object in no-store private; do
  case_ "$object: first" -x "$proxy" "$plain/$object/object.txt?$tag"
  case_ "$object: second" -x "$proxy" "$plain/$object/object.txt?$tag"
  fetches "/$object/object.txt?$tag"
done
case_ "static.txt (Last-Modified only): first" -x "$proxy" "$plain/static.txt?$tag"
case_ "static.txt: second" -x "$proxy" "$plain/static.txt?$tag"
fetches "/static.txt?$tag"
case_ "short (max-age=1): first" -x "$proxy" "$plain/short/object.txt?$tag"
case_ "short: at once" -x "$proxy" "$plain/short/object.txt?$tag"
sleep 2.2
case_ "short: 2.2 s later, stale" -x "$proxy" "$plain/short/object.txt?$tag"
grep -- "/short/object.txt?$tag " "$DIR_LOG" | sed 's/^/   origin: /'
sleep 2
case_ "fresh, 2 s after it was stored" -x "$proxy" "$plain/fresh/object.txt?$tag"

echo "# only-if-cached"
case_ "not stored" -x "$proxy" -H 'Cache-Control: only-if-cached' "$plain/fresh/object.txt?oic-$tag"
curl -s -o /dev/null -x "$proxy" "$plain/fresh/object.txt?oic-$tag"
case_ "stored" -x "$proxy" -H 'Cache-Control: only-if-cached' "$plain/fresh/object.txt?oic-$tag"
fetches "/fresh/object.txt?oic-$tag"
curl -s -o /dev/null -x "$proxy" "$plain/short/object.txt?oic-$tag"
sleep 2.2
case_ "stored, stale" -x "$proxy" -H 'Cache-Control: only-if-cached' "$plain/short/object.txt?oic-$tag"
fetches "/short/object.txt?oic-$tag"

echo "# The chain: edge -> parent -> origin (URLs name localhost)"
url="$named/static.txt?chain-$tag"
case_ "first, through the edge" -x "$edge" "$url"
case_ "second, through the edge" -x "$edge" "$url"
case_ "reload (Pragma: no-cache), through the edge" -x "$edge" -H 'Pragma: no-cache' "$url"
case_ "PURGE at the parent" -x "$parent" -X PURGE "$url"
case_ "PURGE at the edge" -x "$edge" -X PURGE "$url"
case_ "PURGE at the edge again" -x "$edge" -X PURGE "$url"
case_ "after the purge, through the edge" -x "$edge" "$url"
case_ "and again" -x "$edge" "$url"
fetches "/static.txt?chain-$tag"
case_ "only-if-cached, not stored, through the edge" -x "$edge" -H 'Cache-Control: only-if-cached' \
  "$named/fresh/object.txt?chain-oic-$tag"
url="$named/short/object.txt?chain-$tag"
curl -s -o /dev/null -x "$edge" "$url"
sleep 2.2
case_ "short, stale at both, through the edge" -x "$edge" "$url"
case_ "PURGE at the single cache, not stored" -x "$proxy" -X PURGE "$plain/static.txt?none-$tag"
curl -s -o /dev/null -x "$proxy" "$plain/static.txt?purge-$tag"
case_ "PURGE at the single cache, stored" -x "$proxy" -X PURGE "$plain/static.txt?purge-$tag"
case_ "after the purge, at the single cache" -x "$proxy" "$plain/static.txt?purge-$tag"
