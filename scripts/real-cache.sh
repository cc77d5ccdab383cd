#!/usr/bin/env bash
# Starts or stops real caching forward proxies (Apache Traffic Server) with a
# real origin (nginx, serving a small static tree over HTTP and HTTPS and
# accepting PUT), all on loopback, all files in DIR, no system service touched.
#
#   real-cache.sh start DIR PROXY_PORT ORIGIN_PORT [TLS_PORT TLS_WRONG_NAME_PORT TLS_EXPIRED_PORT]
#   real-cache.sh start-chain DIR EDGE_PORT PARENT_PORT [ORIGIN_PORT]
#   real-cache.sh make-bulk DIR [MIB]
#   real-cache.sh stop DIR
#   real-cache.sh stop-cache DIR [edge|parent]    (the origin stays up)
#   real-cache.sh start-cache DIR [edge|parent]   (again, same port and cache file)
#
# start: the origin and one cache. The cache listens on 127.0.0.1 and, where
# the machine has it, on [::1], both on PROXY_PORT. The origin serves DIR/www
# over HTTP on 127.0.0.1:ORIGIN_PORT, and over TLS on three more ports (on
# 127.0.0.1, and on [::1] where the machine has it), each with its own
# certificate from a test authority made at start (scripts/real-cache-certs.sh):
# TLS_PORT names localhost, 127.0.0.1 and ::1; TLS_WRONG_NAME_PORT names only
# wrong-name.test; TLS_EXPIRED_PORT has the right names but expired in 2020.
# Ports not given are chosen among free ones. The cache tunnels CONNECT to
# those three ports only: to any other port, ORIGIN_PORT too, it answers 403.
# It accepts every method, PURGE too, from loopback. The caches ask no name
# server: they know only localhost (127.0.0.1), from DIR/etc/hosts.
#
# start-chain: two more caches, 127.0.0.1 only: an edge on EDGE_PORT whose
# parent is a cache on PARENT_PORT, which goes to the origin. Each has its own
# directory (DIR/edge, DIR/parent) and cache file, names itself in Via
# ("edge", "parent") and adds a Cache-Status line of its own (RFC 9211), by
# the result of its cache lookup: "NAME; hit", "NAME; fwd=request" (fresh,
# but fetched again for a request's no-cache), "NAME; fwd=stale",
# "NAME; fwd=miss" or "NAME; fwd=bypass". (Traffic Server has no Cache-Status
# of its own: the single cache sends none.) The edge accepts PURGE; the
# parent refuses it (403). URLs through the chain must name the origin
# localhost: Traffic Server sends a request for host 127.0.0.1 straight to it,
# past the parent. On a DIR set up by start the chain uses that origin; on a
# fresh DIR it starts the origin (HTTP on ORIGIN_PORT, TLS as above) without
# the single cache.
#
# make-bulk: DIR/www/bulk.bin, MIB mebibytes of zeros (1024 unless given),
# for a benchmark; not made at start, to keep start quick. It is served with
# Cache-Control: no-store, so that a cache passes it on without writing it
# over the objects it keeps.
#
# stop ends whatever start, start-chain and start-cache began, by pid.
# scripts/real-cache-facts.sh shows with curl what the caches answer.
#
# The origin's tree (each object also under any query string):
#   /static.txt          "hello from the origin\n", Last-Modified in 2001 only
#   /large.bin           300000 random bytes
#   /upload/NAME         takes PUT
#   /fresh/object.txt    Cache-Control: max-age=3600
#   /short/object.txt    Cache-Control: max-age=1
#   /no-store/object.txt Cache-Control: no-store
#   /private/object.txt  Cache-Control: private, max-age=3600
#   /shared/object.txt   Cache-Control: max-age=0, s-maxage=3600
#   /expires/object.txt  Expires: Fri, 01 Jan 2100 00:00:00 GMT (no Cache-Control)
#   /bulk.bin            after make-bulk; Cache-Control: no-store
#
# DIR/log/origin-access.log counts the origin's fetches (HTTP and TLS alike).
# DIR/env, for scripts to source: PROXY_PORT (after start only), ORIGIN_PORT,
# TLS_PORT, TLS_WRONG_NAME_PORT, TLS_EXPIRED_PORT, TLS_NAME (localhost),
# TLS_WRONG_NAME (wrong-name.test), CA_FILE; after start-chain EDGE_PORT,
# PARENT_PORT, EDGE_NAME, PARENT_NAME; after make-bulk BULK_PATH, BULK_SIZE.
set -euo pipefail

scripts=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/rig-common.sh
source "$scripts/rig-common.sh"

usage() {
  cat >&2 <<USAGE
usage: $0 start DIR PROXY_PORT ORIGIN_PORT [TLS_PORT TLS_WRONG_NAME_PORT TLS_EXPIRED_PORT]
       $0 start-chain DIR EDGE_PORT PARENT_PORT [ORIGIN_PORT]
       $0 make-bulk DIR [MIB]
       $0 stop DIR | stop-cache DIR [edge|parent] | start-cache DIR [edge|parent]
USAGE
  exit 2
}

# Whether the loopback interface has ::1 (IPv6 may be off in containers).
has_ipv6_loopback() { grep -qs '^0\{31\}1 ' /proc/net/if_inet6; }

# ---- The origin ----

# Makes the origin's tree, certificates and configuration in DIR.
setup_origin() {
  local dir=$1 origin_port=$2 tls_port=$3 wrong_name_port=$4 expired_port=$5
  mkdir -p "$dir"/{etc,log,run,state,www/upload}
  printf 'hello from the origin\n' > "$dir/www/static.txt"
  touch -d '2001-02-03 04:05:06 UTC' "$dir/www/static.txt"
  head -c 300000 /dev/urandom > "$dir/www/large.bin"
  local object
  for object in fresh short no-store private shared expires; do
    mkdir -p "$dir/www/$object"
    printf '%s object\n' "$object" > "$dir/www/$object/object.txt"
    touch -d '2001-02-03 04:05:06 UTC' "$dir/www/$object/object.txt"
  done
  chmod -R a+rwX "$dir/www" "$dir/state"
  bash "$scripts/real-cache-certs.sh" "$dir/tls"

  local user_line="" v6=""
  [ "$(id -u)" -ne 0 ] || user_line="user root;"
  has_ipv6_loopback && v6=yes
  cat > "$dir/etc/origin-tree.conf" <<CONF
root $dir/www;
client_max_body_size 256m;
location /upload/ {
  dav_methods PUT;
  create_full_put_path on;
  dav_access user:rw group:rw all:rw;
}
location /fresh/ { add_header Cache-Control "max-age=3600"; }
location /short/ { add_header Cache-Control "max-age=1"; }
location /no-store/ { add_header Cache-Control "no-store"; }
location /private/ { add_header Cache-Control "private, max-age=3600"; }
location /shared/ { add_header Cache-Control "max-age=0, s-maxage=3600"; }
location /expires/ { add_header Expires "Fri, 01 Jan 2100 00:00:00 GMT"; }
location = /bulk.bin { add_header Cache-Control "no-store"; }
CONF
  tls_server() {
    echo "  server {"
    echo "    listen 127.0.0.1:$1 ssl;"
    [ -z "$v6" ] || echo "    listen [::1]:$1 ssl;"
    echo "    ssl_certificate $dir/tls/$2.pem;"
    echo "    ssl_certificate_key $dir/tls/$2.key;"
    echo "    include $dir/etc/origin-tree.conf;"
    echo "  }"
  }
  cat > "$dir/etc/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $dir/run/nginx.pid;
error_log $dir/log/origin-error.log;
events { worker_connections 256; }
http {
  access_log $dir/log/origin-access.log;
  client_body_temp_path $dir/state/body;
  proxy_temp_path $dir/state/proxy;
  fastcgi_temp_path $dir/state/fastcgi;
  uwsgi_temp_path $dir/state/uwsgi;
  scgi_temp_path $dir/state/scgi;
  types { text/plain txt; application/octet-stream bin; }
  sendfile on;
  server {
    listen 127.0.0.1:$origin_port;
    include $dir/etc/origin-tree.conf;
  }
$(tls_server "$tls_port" right)
$(tls_server "$wrong_name_port" wrong-name)
$(tls_server "$expired_port" expired)
}
CONF
  echo "127.0.0.1 localhost" > "$dir/etc/hosts"
  set_env "$dir/env" ORIGIN_PORT "$origin_port"
  set_env "$dir/env" TLS_PORT "$tls_port"
  set_env "$dir/env" TLS_WRONG_NAME_PORT "$wrong_name_port"
  set_env "$dir/env" TLS_EXPIRED_PORT "$expired_port"
  set_env "$dir/env" TLS_NAME localhost
  set_env "$dir/env" TLS_WRONG_NAME wrong-name.test
  set_env "$dir/env" CA_FILE "$dir/tls/ca.pem"
}

# Sets up and starts the origin, choosing the TLS ports not given (again, if
# one of those it chose was taken in the meantime); then waits for each port.
start_origin() {
  local dir=$1 origin_port=$2 tls_ports=("${@:3}")
  ! running "$dir/run/nginx.pid" "$dir/etc/nginx.conf" ||
    { echo "real-cache: the origin in $dir is running already" >&2; return 1; }
  for _ in 1 2 3 4 5; do
    local tls=("${tls_ports[@]}")
    if [ ${#tls[@]} -eq 0 ]; then
      tls[0]=$(unused_port "$origin_port")
      tls[1]=$(unused_port "$origin_port" "${tls[0]}")
      tls[2]=$(unused_port "$origin_port" "${tls[@]}")
    fi
    setup_origin "$dir" "$origin_port" "${tls[@]}"
    if nginx -p "$dir" -c "$dir/etc/nginx.conf" -e "$dir/log/origin-error.log"; then
      local port
      for port in "$origin_port" "${tls[@]}"; do
        wait_for_port "$port" || { echo "real-cache: the origin did not start" >&2; return 1; }
      done
      return 0
    fi
    [ ${#tls_ports[@]} -eq 0 ] || break
  done
  echo "real-cache: the origin did not start; see $dir/log/origin-error.log" >&2
  return 1
}

# Whether DIR's origin was set up (by start or start-chain).
has_origin() { [ -n "$(env_value "$1/env" ORIGIN_PORT)" ]; }

# ---- Caches ----

# Writes a cache's configuration into its directory CACHE_DIR: listening on
# PORTS (Traffic Server's server_ports form), with EXTRA records lines.
setup_cache() {
  local cache_dir=$1 ports=$2 extra_records=$3
  mkdir -p "$cache_dir"/{etc,log,run,cache,state}
  cp -r /etc/trafficserver/. "$cache_dir/etc/"
  cat > "$cache_dir/runroot.yaml" <<CONF
prefix: /usr
exec_prefix: /usr
bindir: /usr/bin
sbindir: /usr/sbin
sysconfdir: $cache_dir/etc
datadir: $cache_dir/cache
includedir: /usr/include
libdir: /usr/lib/trafficserver
libexecdir: /usr/lib/trafficserver/modules
localstatedir: $cache_dir/state
runtimedir: $cache_dir/run
logdir: $cache_dir/log
cachedir: $cache_dir/cache
CONF
  cat > "$cache_dir/etc/records.config" <<CONF
CONFIG proxy.config.admin.user_id STRING #-1
CONFIG proxy.config.http.server_ports STRING $ports
CONFIG proxy.config.url_remap.remap_required INT 0
CONFIG proxy.config.http.cache.required_headers INT 0
CONFIG proxy.config.http.cache.ignore_client_no_cache INT 0
CONFIG proxy.config.http.cache.ims_on_client_no_cache INT 0
CONFIG proxy.config.http.insert_response_via_str INT 2
CONFIG proxy.config.http.keep_alive_no_activity_timeout_in INT 30
CONFIG proxy.config.dns.nameservers STRING 127.0.0.1
CONFIG proxy.config.dns.resolv_conf STRING NULL
CONFIG proxy.config.diags.logfile.filename STRING diags.log
CONFIG proxy.config.log.logfile_dir STRING $cache_dir/log
CONFIG proxy.config.cache.ram_cache.size INT 8388608
CONFIG proxy.config.exec_thread.autoconfig INT 0
CONFIG proxy.config.exec_thread.limit INT 2
CONFIG proxy.config.crash_log_helper STRING /bin/true
$extra_records
CONF
  echo "$cache_dir/cache 64M" > "$cache_dir/etc/storage.config"
  : > "$cache_dir/etc/remap.config"
}

# Writes ip_allow.yaml: loopback may use METHODS (ALL or a YAML list).
allow_methods() {
  local cache_dir=$1 methods=$2
  cat > "$cache_dir/etc/ip_allow.yaml" <<CONF
ip_allow:
  - apply: in
    ip_addrs: 127.0.0.1
    action: allow
    methods: $methods
  - apply: in
    ip_addrs: ::1
    action: allow
    methods: $methods
CONF
}

# Adds to each reply a Cache-Status line naming the cache NAME, by the result
# of its cache lookup; a fresh object that the request's no-cache (in
# Cache-Control or Pragma) made the cache fetch again is "fwd=request".
add_cache_status() {
  local cache_dir=$1 name=$2 field result
  {
    for field in Cache-Control Pragma; do
      echo "cond %{SEND_RESPONSE_HDR_HOOK} [AND]"
      echo "cond %{CACHE} =hit-fresh [AND]"
      echo "cond %{CLIENT-HEADER:$field} /no-cache/"
      echo "add-header Cache-Status \"$name; fwd=request\" [L]"
      echo
    done
    for result in hit-fresh:hit hit-stale:fwd=stale miss:fwd=miss skipped:fwd=bypass; do
      echo "cond %{SEND_RESPONSE_HDR_HOOK} [AND]"
      echo "cond %{CACHE} =${result%%:*}"
      echo "add-header Cache-Status \"$name; ${result#*:}\""
      echo
    done
  } > "$cache_dir/etc/cache-status.config"
  echo "header_rewrite.so $cache_dir/etc/cache-status.config" > "$cache_dir/etc/plugin.config"
}

# Records lines every cache in DIR has: CONNECT is tunnelled to the origin's
# TLS ports only, and names are looked up in the origin's hosts file (no name
# server is asked), where localhost is 127.0.0.1.
origin_records() {
  local dir=$1
  echo "CONFIG proxy.config.http.connect_ports STRING $(env_value "$dir/env" TLS_PORT)" \
    "$(env_value "$dir/env" TLS_WRONG_NAME_PORT) $(env_value "$dir/env" TLS_EXPIRED_PORT)"
  echo "CONFIG proxy.config.hostdb.host_file.path STRING $dir/etc/hosts"
}

# Whether the cache on PORT tunnels CONNECT to HOST:PORT (nothing is sent
# through the tunnel). Names resolve only once the cache has read its hosts
# file, a moment after it starts taking requests.
tunnels() {
  local line=""
  { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  printf 'CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n' "$2" "$2" >&3
  read -r -t 0.5 line <&3 || true
  exec 3>&-
  [[ $line == "HTTP/1.1 200 "* ]]
}

# Starts the cache configured in CACHE_DIR and waits until it takes requests
# on each of its addresses.
start_cache() {
  local dir=$1 proxy_port
  proxy_port=$(env_value "$dir/env" PROXY_PORT) || true
  [ -n "$proxy_port" ] || { echo "real-cache: $dir was not set up by start" >&2; return 1; }
  ! running "$dir/run/traffic_server.pid" "$dir/runroot.yaml" ||
    { echo "real-cache: the cache in $dir is running already" >&2; return 1; }
  # (Traffic Server would share a port taken by another listener.)
  ! accepts 127.0.0.1 "$proxy_port" || { echo "real-cache: port $proxy_port is in use" >&2; return 1; }
  local v6=yes
  [ ! -f "$dir/ipv4-only" ] || v6=""
  # A restart appends to diags.log: only lines after this point count.
  local seen=0
  [ ! -f "$dir/log/diags.log" ] || seen=$(wc -c < "$dir/log/diags.log")
  traffic_server --run-root="$dir/runroot.yaml" -K >> "$dir/log/traffic_server.out" 2>&1 &
  echo $! > "$dir/run/traffic_server.pid"

  local tries=150 probe=""
  [ ! -f "$dir/probe" ] || probe=$(cat "$dir/probe")
  # (grep reads to the end: with -q, tail could die of SIGPIPE and fail the pipe.)
  until tail -c +$((seen + 1)) "$dir/log/diags.log" 2>/dev/null | grep 'traffic server running' >/dev/null &&
    wait_for_port "$proxy_port" &&
    { [ -z "$v6" ] || ! has_ipv6_loopback || wait_for_port "$proxy_port" ::1; } &&
    { [ -z "$probe" ] || tunnels "$proxy_port" "$probe"; }; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ] || ! kill -0 "$(cat "$dir/run/traffic_server.pid")" 2>/dev/null; then
      echo "real-cache: the cache did not start; see $dir/log" >&2
      tail -20 "$dir/log/traffic_server.out" "$dir/log/diags.log" >&2 2>/dev/null || true
      stop_cache "$dir"
      return 1
    fi
    sleep 0.1
  done
}

# Ends a process by the pid in FILE, if its command line has TEXT, and waits
# for it to go.
end_by_pid_file() {
  local file=$1 signal=$2 text=$3 pid
  running "$file" "$text" || return 0
  pid=$(tr -dc '0-9' < "$file")
  kill "-$signal" "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

# Ends the cache in CACHE_DIR and waits until its port refuses connections.
stop_cache() {
  local dir=$1 proxy_port
  if ! running "$dir/run/traffic_server.pid" "$dir/runroot.yaml"; then
    rm -f "$dir/run/traffic_server.pid"
    return 0
  fi
  end_by_pid_file "$dir/run/traffic_server.pid" TERM "$dir/runroot.yaml"
  rm -f "$dir/run/traffic_server.pid"
  proxy_port=$(env_value "$dir/env" PROXY_PORT) || true
  [ -z "$proxy_port" ] || wait_for_port "$proxy_port" 127.0.0.1 closed ||
    { echo "real-cache: port $proxy_port still open" >&2; return 1; }
}

# ---- Subcommands ----

start() {
  local dir=$1 proxy_port=$2 origin_port=$3
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir"
  ! running "$dir/run/nginx.pid" "$dir/etc/nginx.conf" ||
    { echo "real-cache: the origin in $dir is running already" >&2; return 1; }
  rm -f "$dir/env"
  start_origin "$dir" "$origin_port" "${@:4}" || { stop "$dir"; return 1; }

  local ports="$proxy_port:ip-in=127.0.0.1"
  ! has_ipv6_loopback || ports+=" $proxy_port:ipv6:ip-in=[::1]"
  setup_cache "$dir" "$ports" "$(origin_records "$dir")"
  allow_methods "$dir" ALL
  echo "localhost:$(env_value "$dir/env" TLS_PORT)" > "$dir/probe"
  set_env "$dir/env" PROXY_PORT "$proxy_port"
  start_cache "$dir" || { stop "$dir"; return 1; }
}

start_chain() {
  local dir=$1 edge_port=$2 parent_port=$3 origin_port=${4:-}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir"
  local started_origin=""
  if has_origin "$dir"; then
    [ -z "$origin_port" ] || [ "$origin_port" = "$(env_value "$dir/env" ORIGIN_PORT)" ] ||
      { echo "real-cache: $dir has its origin on port $(env_value "$dir/env" ORIGIN_PORT)" >&2; return 1; }
  else
    [ -n "$origin_port" ] || { echo "real-cache: $dir has no origin: give ORIGIN_PORT" >&2; return 1; }
    start_origin "$dir" "$origin_port" || { stop "$dir"; return 1; }
    started_origin=yes
  fi
  local cache
  for cache in edge parent; do
    ! running "$dir/$cache/run/traffic_server.pid" "$dir/$cache/runroot.yaml" ||
      { echo "real-cache: the chain in $dir is running already" >&2; return 1; }
  done

  # (Traffic Server never sends a request for host 127.0.0.1 to a parent: the
  # chain's URLs name the origin localhost.)
  local common
  common=$(origin_records "$dir")
  setup_cache "$dir/parent" "$parent_port:ip-in=127.0.0.1" "$common
CONFIG proxy.config.proxy_name STRING parent"
  allow_methods "$dir/parent" '[GET, HEAD, POST, PUT, DELETE, OPTIONS, TRACE, CONNECT, PUSH]'
  add_cache_status "$dir/parent" parent
  set_env "$dir/parent/env" PROXY_PORT "$parent_port"
  touch "$dir/parent/ipv4-only"
  echo "localhost:$(env_value "$dir/env" TLS_PORT)" > "$dir/parent/probe"

  setup_cache "$dir/edge" "$edge_port:ip-in=127.0.0.1" "$common
CONFIG proxy.config.proxy_name STRING edge
CONFIG proxy.config.http.parent_proxy.self_detect INT 0"
  echo "dest_domain=. parent=\"127.0.0.1:$parent_port\" round_robin=false go_direct=false" \
    > "$dir/edge/etc/parent.config"
  allow_methods "$dir/edge" ALL
  add_cache_status "$dir/edge" edge
  set_env "$dir/edge/env" PROXY_PORT "$edge_port"
  touch "$dir/edge/ipv4-only"
  echo "localhost:$(env_value "$dir/env" TLS_PORT)" > "$dir/edge/probe"

  set_env "$dir/env" EDGE_PORT "$edge_port"
  set_env "$dir/env" PARENT_PORT "$parent_port"
  set_env "$dir/env" EDGE_NAME edge
  set_env "$dir/env" PARENT_NAME parent
  # Both at once: each takes a second or so to start taking requests.
  local parent_start edge_start failed=""
  start_cache "$dir/parent" & parent_start=$!
  start_cache "$dir/edge" & edge_start=$!
  wait "$parent_start" || failed=yes
  wait "$edge_start" || failed=yes
  if [ -n "$failed" ]; then
    # Only what this began ends.
    stop_cache "$dir/edge" || true
    stop_cache "$dir/parent" || true
    [ -z "$started_origin" ] || stop "$dir"
    return 1
  fi
}

make_bulk() {
  local dir=$1 mib=${2:-1024}
  has_origin "$dir" || { echo "real-cache: $dir was not set up by start" >&2; return 1; }
  head -c $((mib * 1048576)) /dev/zero > "$dir/www/bulk.bin.part"
  mv "$dir/www/bulk.bin.part" "$dir/www/bulk.bin"
  set_env "$dir/env" BULK_PATH /bulk.bin
  set_env "$dir/env" BULK_SIZE $((mib * 1048576))
}

stop() {
  local dir=$1 cache
  # Each cache takes a few seconds to end: all at once.
  for cache in "$dir/edge" "$dir/parent" "$dir"; do { stop_cache "$cache" || true; } & done
  wait
  end_by_pid_file "$dir/run/nginx.pid" QUIT "$dir/etc/nginx.conf"
}

# DIR as an absolute path, the form the servers' command lines have.
absolute() { (cd "$1" 2>/dev/null && pwd) || echo "$1"; }

# The directory of the cache named by an optional argument.
cache_dir() {
  case "${2:-}" in
    "") absolute "$1" ;;
    edge | parent) echo "$(absolute "$1")/$2" ;;
    *) usage ;;
  esac
}

case "${1:-}" in
  start) [ $# -eq 4 ] || [ $# -eq 7 ] || usage; start "${@:2}" ;;
  start-chain) [ $# -eq 4 ] || [ $# -eq 5 ] || usage; start_chain "${@:2}" ;;
  make-bulk) [ $# -eq 2 ] || [ $# -eq 3 ] || usage; make_bulk "$(absolute "$2")" "${@:3}" ;;
  stop) [ $# -eq 2 ] || usage; stop "$(absolute "$2")" ;;
  stop-cache) [ $# -eq 2 ] || [ $# -eq 3 ] || usage; stop_cache "$(cache_dir "$2" "${3:-}")" ;;
  start-cache) [ $# -eq 2 ] || [ $# -eq 3 ] || usage; start_cache "$(cache_dir "$2" "${3:-}")" ;;
  *) usage ;;
esac
